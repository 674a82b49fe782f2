// flvwriter: wraps an H.265 Annex-B stream (ffmpeg -c:v libx265 -f hevc)
// into FLV with video codec id 10 and an HEVCDecoderConfigurationRecord.
//   flvwriter WIDTH HEIGHT FPS input.hevc output.flv

#include "flvwriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT FPS input.hevc output.flv\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[4], std::ios::binary);
    if (!in) {
        fprintf(stderr, "flvwriter: cannot read %s\n", argv[4]);
        return 1;
    }
    const flvwriter::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const flvwriter::Bytes flv = flvwriter::hevcFlv(input, atoi(argv[1]), atoi(argv[2]), atof(argv[3]));
    std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flv.data()), std::streamsize(flv.size()));
    if (!out) {
        fprintf(stderr, "flvwriter: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
