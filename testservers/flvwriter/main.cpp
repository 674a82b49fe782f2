// flvwriter: FLV streams for the tests.
//   flvwriter [--record-only] WIDTH HEIGHT FPS input.hevc output.flv
//       wraps an H.265 Annex-B stream (ffmpeg -c:v libx265 -f hevc) into FLV
//       with video codec id 10 and an HEVCDecoderConfigurationRecord;
//       --record-only keeps the parameter sets out of the NAL unit data.
//   flvwriter join first.flv second.flv output.flv
//       one stream: the second after the first, with its sequence headers.
//   flvwriter joined-late MS input.flv output.flv
//       the stream as joined MS milliseconds in, onMetaData naming audio only.

#include "flvwriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool readFile(const char* path, flvwriter::Bytes* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "flvwriter: cannot read %s\n", path);
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int writeFile(const char* path, const flvwriter::Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        fprintf(stderr, "flvwriter: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--record-only] WIDTH HEIGHT FPS input.hevc output.flv\n"
            "       %s join first.flv second.flv output.flv\n"
            "       %s joined-late MS input.flv output.flv\n",
            program, program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    flvwriter::Bytes first, second;
    if (argc == 5 && std::string(argv[1]) == "join") {
        if (!readFile(argv[2], &first) || !readFile(argv[3], &second))
            return 1;
        return writeFile(argv[4], flvwriter::join(first, second));
    }
    if (argc == 5 && std::string(argv[1]) == "joined-late") {
        if (!readFile(argv[3], &first))
            return 1;
        return writeFile(argv[4], flvwriter::joinedLate(first, uint32_t(atoi(argv[2]))));
    }
    const bool recordOnly = argc > 1 && std::string(argv[1]) == "--record-only";
    char** args = argv + (recordOnly ? 1 : 0);
    if (argc - (recordOnly ? 1 : 0) != 6)
        return usage(argv[0]);
    if (!readFile(args[4], &first))
        return 1;
    return writeFile(args[5], flvwriter::hevcFlv(first, atoi(args[1]), atoi(args[2]), atof(args[3]),
                                                 recordOnly ? flvwriter::ParameterSets::RecordOnly
                                                            : flvwriter::ParameterSets::RecordAndInBand));
}
