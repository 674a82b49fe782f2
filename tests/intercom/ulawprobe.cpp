// Prints the mu-law byte of every 16-bit sample, -32768 to 32767, as two hex
// digits per line, first through linearToUlaw and then, for the same
// samples as little-endian PCM, through g711uEncode.
#include "intercomprotocol.h"

#include <cstdio>

int main()
{
    QByteArray pcm;
    for (int sample = -32768; sample <= 32767; ++sample) {
        std::printf("%02x\n", unsigned(intercom::linearToUlaw(sample)));
        pcm.append(char(sample & 0xFF));
        pcm.append(char((sample >> 8) & 0xFF));
    }
    const QByteArray encoded = intercom::g711uEncode(pcm);
    for (char byte : encoded)
        std::printf("%02x\n", unsigned(uint8_t(byte)));
    return 0;
}
