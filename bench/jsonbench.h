#pragma once

// The JSON parse of network bytes (jsonparse) on the heaviest bodies a peer
// may send within the 16 MiB limit of the analytics feed and share: time and
// peak memory of the repeated-key guard against Qt's own parse of the same
// text. Prints one Markdown table; false when a figure could not be taken.
bool runJsonTable(int rounds);
