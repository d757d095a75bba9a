// Makes the long recordings bench/replay/report replays.
//
//   replay_bench make FILE SECONDS   a 6000 samples/s, 10-bit stream recorded
//                                    as FILE: Pelkor's raw stream recording, or
//                                    its WAV or FLAC by the name's ending; blocks
//                                    of 8192 at 75 % overlap, averaging off; a
//                                    437 Hz tone with a harmonic and noise
#include <cstdio>
#include <string>

#include "bench/tone_recording.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4)
        return MakeToneRecording("replay_bench", argv[2], std::stoll(argv[3]));
    std::fprintf(stderr, "usage: replay_bench make FILE SECONDS\n");
    return 2;
}
