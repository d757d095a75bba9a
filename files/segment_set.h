// The files of one run kept in segments, read as one recording: where each
// falls in the run, in order, and where the gaps come.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CSampleSource;

struct SegmentPart {
    std::string path;
    int segment = 0;            // its number in the run; 0: a file of its own
    long long firstSample = 0;  // index in the run of its first sample
    long long frames = 0;       // samples in it
    int sampleRate = 0;
    int channel = 0;
    int bits = 0;               // 8 or 10 for the instrument's counts, else 0
    // A gap comes before it: the file says so, or its first sample does not
    // follow the part before it.
    bool gapBefore = false;
};

// Opens every file (a raw stream or a WAV/FLAC/AIFF recording) for its place,
// and orders them by their first samples; when a file has no segment number
// the order given stands, each following the one before it. False with *error naming
// the file: it does not open, it was recorded at another rate, channel or
// resolution than the first, or it holds samples another part holds too.
bool OrderSegmentSet(const std::vector<std::string>& paths, std::vector<SegmentPart>* parts,
                     std::string* error);

// The set `path` belongs to, as its recorder names segments: for NAME.EXT or
// NAME-nnnn.EXT, NAME.EXT (when it is there) and every NAME-nnnn.EXT beside it,
// in the order of their numbers. Just path when it has no others.
std::vector<std::string> SegmentSiblings(const std::string& path);

// The parts of an ordered set read as one recording, one file open at a time:
// Info() is the first part's with the frames of all, samples run on from one
// part into the next, and Seek finds the part a frame is in. One path alone
// opens as OpenSampleSource does. Null with *error as OrderSegmentSet and
// OpenSampleSource say.
std::unique_ptr<CSampleSource> OpenSegmentSetSource(const std::vector<std::string>& paths,
                                                    std::string* error);

// Where the set's samples (counted through the parts, one after another) start
// again after a gap: the first frame of each part with a gap before it.
std::vector<long long> SegmentSetGaps(const std::vector<SegmentPart>& parts);
