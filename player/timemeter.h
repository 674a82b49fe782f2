#pragma once

#include <QString>

#include <chrono>

// Measures the time since its construction, for debug lines.
class TimeMeter
{
public:
    TimeMeter() : start(std::chrono::steady_clock::now()) {}

    // "delta = <elapsed ms> ms".
    QString log_delta() const
    {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        return "delta = " + QString::number(double(ns) / 1e9 * 1000, 'g', 6) + " ms";
    }

private:
    std::chrono::steady_clock::time_point start;
};
