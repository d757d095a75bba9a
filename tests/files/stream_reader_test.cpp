// Pelkor's raw stream recordings read in pieces, and the choice of reader by a
// file's first bytes: a recording made by the stream recorder comes back
// sample for sample and byte for byte; headers that lie, files flagged
// incomplete or cut mid-sample open with what they hold and say so; broken
// headers and the formats read only whole are refused, naming the file.
#include "files/stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/sample_source.h"
#include "files/sound_file.h"
#include "measurement/stream_recorder.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Builds the header every test starts from. Resolution 0 gives 8-bit samples and 1 gives 10-bit,
// as the reader's bits setting shows. The other fields are fixed values that the tests compare
// with what the reader reports.
StreamFileHeader Header(int resolution) {
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = 6000;
    h.format.sampleCount = 2048;
    h.format.resolution = resolution;
    h.format.channel = 3;
    h.format.overlap = 50;
    h.format.hop = StreamHop(2048, 50);
    h.windowMode = 1;
    h.averagingMode = 1;
    h.start = "2026-12-13T12:00:00.000Z";
    return h;
}

// The stand-in's counting channel: sample j is j counts, modulo the range.
Bytes CountingBytes(long long samples, int resolution) {
    // 10-bit samples wrap at 1024 and take two bytes, high byte first; 8-bit samples wrap at 256
    // and take one. For example, sample 300 is bytes 1 and 44 at 10 bits, and byte 44 at 8 bits.
    Bytes bytes;
    const int range = resolution == 1 ? 1024 : 256;
    for (long long j = 0; j < samples; ++j) {
        const int c = static_cast<int>(j % range);
        if (resolution == 1) bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

class StreamReaderTest : public ScratchDirTest {
  protected:
    StreamReaderTest() : ScratchDirTest("pelkor-stream-reader-") {}

    // A file of exactly these bytes.
    std::string Write(const std::string& name, const std::string& head, const Bytes& body) {
        // Writes head and then body with nothing between them, so a test controls every byte of
        // the file, including headers that disagree with the body.
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary);
        out << head;
        out.write(reinterpret_cast<const char*>(body.data()),
                  static_cast<std::streamsize>(body.size()));
        return path;
    }

    // A recording as CStreamRecorder writes it, the bytes arriving in uneven pieces.
    std::string Record(const std::string& name, const StreamFileHeader& header,
                       const Bytes& bytes) {
        CStreamRecorder recorder;
        std::string error;
        EXPECT_TRUE(recorder.Open(Path(name), header, &error)) << error;
        // Pieces are whole samples times bytes per sample, so a piece splits a sample only where
        // the byte list itself ends mid-sample. The piece sizes run 1, 8, 57, 400, 802, ...
        // samples, always between 1 and 1999, and the last piece is cut to what is left.
        const int bps = header.format.BytesPerSample();
        for (size_t at = 0, piece = 1; at < bytes.size();
             at += piece * bps, piece = piece * 7 % 1999 + 1) {
            const size_t count = std::min(piece * bps, bytes.size() - at);
            recorder.OnStreamBytes(bytes.data() + at, static_cast<int>(count));
        }
        // Finishing with Stopped is what the reader later reports as complete, with end "stopped".
        EXPECT_TRUE(recorder.Finish(StreamEnd::Stopped, &error)) << error;
        return Path(name);
    }

};

// The bytes back from counts, as a cycle hands a block over.
Bytes ToBytes(const std::vector<int>& counts, int resolution) {
    // The inverse of the reader's decoding: a 10-bit count becomes its high byte then its low
    // byte, and an 8-bit count just its low byte. Comparing the result with the recorded bytes
    // therefore checks every count.
    Bytes out;
    for (const int c : counts) {
        if (resolution == 1) out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

TEST_F(StreamReaderTest, ARecordedStreamComesBackInPiecesSampleForSample) {
    // The whole check runs once per resolution, and the trace tells the two runs apart in a
    // failure.
    for (const int resolution : {0, 1}) {
        SCOPED_TRACE(resolution == 1 ? "10 bits" : "8 bits");
        constexpr long long kSamples = 100003;  // more than one read's chunk, not a multiple
        const Bytes bytes = CountingBytes(kSamples, resolution);
        const std::string path =
            Record(resolution == 1 ? "ten.raw" : "eight.raw", Header(resolution), bytes);
        std::string error;
        // OpenSampleSource picks the reader from the file's first bytes; the cast checks that a
        // raw stream recording was given to CRawStreamReader.
        const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &error);
        ASSERT_TRUE(source) << error;
        ASSERT_NE(dynamic_cast<CRawStreamReader*>(source.get()), nullptr);
        const SoundInfo& info = source->Info();
        EXPECT_EQ(info.format, "Pelkor's raw stream");
        EXPECT_EQ(info.sampleRate, 6000);
        // frames counts samples, not bytes, so it is 100003 at either resolution.
        EXPECT_EQ(info.frames, kSamples);
        EXPECT_FALSE(info.truncated);
        EXPECT_TRUE(info.note.empty()) << info.note;
        const SoundSettings& s = info.settings;
        EXPECT_TRUE(s.pelkor);
        EXPECT_EQ(s.channel, 3);
        EXPECT_EQ(s.bits, resolution == 1 ? 10 : 8);
        EXPECT_EQ(s.sampleCount, 2048);
        EXPECT_EQ(s.overlap, 50);
        EXPECT_EQ(s.windowMode, 1);
        EXPECT_EQ(s.averagingMode, 1);
        EXPECT_EQ(s.start, "2026-12-13T12:00:00.000Z");
        EXPECT_TRUE(s.complete);
        EXPECT_EQ(s.end, "stopped");

        // Read whole in uneven pieces: every count in order, none lost; the
        // bytes made from them are the recorded ones.
        std::vector<int> counts;
        std::vector<int> piece(40000);
        // want runs 1, 4, 13, 40, 121, ... and stays between 1 and 39989, within the 40000 slots
        // of piece. The loop stops at the first read that returns fewer samples than asked, taking
        // that as the end of the data.
        for (long long want = 1;; want = want * 3 % 39989 + 1) {
            const long long got = source->ReadCounts(piece.data(), want, &error);
            // A negative result means an error, and the assertion reports its message.
            ASSERT_GE(got, 0) << error;
            counts.insert(counts.end(), piece.begin(), piece.begin() + got);
            if (got < want) break;
        }
        ASSERT_EQ(static_cast<long long>(counts.size()), kSamples);
        EXPECT_EQ(ToBytes(counts, resolution), bytes);
        // Reads after the end return 0 rather than failing.
        EXPECT_EQ(source->ReadCounts(piece.data(), 10, &error), 0);

        // A moment anywhere: seek, then counts and volts.
        const long long at = 77777;
        // After Seek, reads start at sample at, so volts[i] is the voltage of count (at + i) mod
        // range. At 8 bits sample 77777 is count 209; at 10 bits it is count 977.
        ASSERT_TRUE(source->Seek(at, &error)) << error;
        std::vector<double> volts(300);
        ASSERT_EQ(source->ReadVolts(volts.data(), 300, &error), 300) << error;
        for (int i = 0; i < 300; ++i) {
            const int range = resolution == 1 ? 1024 : 256;
            ASSERT_EQ(volts[i], CountToVolts(static_cast<int>((at + i) % range), s.bits)) << i;
        }
        // Seeking to 5 before the end and asking for 100 gives only the 5 left. Seeking past the
        // end or below 0 fails, and that message names the file.
        ASSERT_TRUE(source->Seek(kSamples - 5, &error)) << error;
        EXPECT_EQ(source->ReadCounts(piece.data(), 100, &error), 5);
        EXPECT_FALSE(source->Seek(kSamples + 1, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_FALSE(source->Seek(-1, &error));
    }
}

TEST_F(StreamReaderTest, TenBitCountsAreTheBytesAsSentEvenOutOfRange) {
    // Every pair of bytes, also high bytes above 3 that no instrument sends: the
    // counts are high x 256 + low, as the cycle decodes them, so the bytes
    // rebuilt from them are the file's.
    Bytes bytes;
    // v * 37 & 0xFF parses as (v * 37) & 0xFF, so the low bytes are scattered while the high byte
    // runs from 0 to 255. For example, v = 300 gives bytes 1 and 92.
    for (int v = 0; v < 65536; ++v) {
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(static_cast<unsigned char>(v * 37 & 0xFF));
    }
    StreamFileHeader h = Header(1);
    h.complete = true;
    h.end = "stopped";
    // The header's count equals the body size, and the file is flagged complete with end
    // "stopped", so nothing is cut or left out and all 65536 counts are read.
    h.bytes = static_cast<long long>(bytes.size());
    const std::string path = Write("all.raw", FormatStreamHeader(h), bytes);
    CRawStreamReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    std::vector<int> counts(65536);
    ASSERT_EQ(reader.ReadCounts(counts.data(), 65536, &error), 65536) << error;
    EXPECT_EQ(ToBytes(counts, 1), bytes);
}

// What a file says of itself against what it holds.
struct UntrustedCase {
    const char* name;
    int resolution;
    // The flag the header carries. completeRead below is what the reader reports, and in these
    // cases it is false whenever the file is cut short, even under a complete flag.
    bool complete;
    const char* end;
    long long headerBytes;  // the header's count
    long long fileBytes;    // sample bytes in the file
    long long frames;       // whole samples read
    bool completeRead;      // Info().settings.complete
    bool truncated;
    const char* note;  // in Info().note; "" for none
};

TEST_F(StreamReaderTest, UntrustedFilesOpenWithWhatTheyHoldAndSaySo) {
    // The cases trace as follows. A 10-bit sample takes two bytes, so 4000 bytes are 2000 frames
    // and 4001 bytes are 2000 frames plus half a sample. A complete file's count caps what is read
    // (100 of 3000 bytes). An incomplete file with count 0 reads all it holds. A body shorter than
    // a nonzero count is marked truncated.
    const UntrustedCase cases[] = {
        {"whole", 1, true, "stopped", 4000, 4000, 2000, true, false, ""},
        {"flagged incomplete, still open", 1, false, "open", 0, 4000, 2000, false, false, ""},
        {"flagged incomplete after a failed write", 0, false, "lost", 3000, 3000, 3000, false,
         false, ""},
        {"header says more than the file holds", 1, true, "stopped", 10000, 4000, 2000, false, true,
         "its header says 10000 sample bytes, the file holds 4000: it is cut short"},
        // Bytes after a finished recording's count are none of its samples.
        {"header says less than the file holds", 0, true, "stopped", 100, 3000, 100, true, false,
         "its header says 100 sample bytes, the file holds 3000: the 2900 after them are no "
         "part of the recording and are left out"},
        {"one byte after a whole 10-bit recording", 1, true, "stopped", 4000, 4001, 2000, true,
         false, "the 1 after them are no part"},
        {"incomplete, cut shorter than its count", 0, false, "timeout", 5000, 3000, 3000, false,
         true, "it is cut short"},
        {"half a 10-bit sample at the end", 1, false, "open", 0, 4001, 2000, false, true,
         "it ends in half a 10-bit sample, which is left out"},
        {"cut mid-sample under a whole header", 1, true, "stopped", 4002, 4001, 2000, false, true,
         "the file holds 4001: it is cut short; it ends in half a 10-bit sample"},
        {"no samples at all", 1, false, "open", 0, 0, 0, false, false, ""},
    };
    for (const UntrustedCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFileHeader h = Header(c.resolution);
        h.complete = c.complete;
        h.end = c.end;
        h.bytes = c.headerBytes;
        // The body is always bytes 0, 1, 2, ... wrapping at 256, whatever the resolution. 10-bit
        // counts built from it can therefore exceed 1023 (bytes 4 and 5 make 1029), and the reader
        // keeps them as sent.
        const Bytes body = CountingBytes(c.fileBytes, 0);  // bytes 0, 1, 2, ...
        const std::string path = Write("case.raw", FormatStreamHeader(h), body);
        std::string error;
        const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &error);
        ASSERT_TRUE(source) << error;
        const SoundInfo& info = source->Info();
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.settings.complete, c.completeRead);
        EXPECT_EQ(info.settings.end, c.end);
        EXPECT_EQ(info.truncated, c.truncated);
        // An empty note in the table means Info().note must be empty; otherwise the table holds a
        // part of the note, matched as a substring.
        if (*c.note == '\0') {
            EXPECT_TRUE(info.note.empty()) << info.note;
        } else {
            EXPECT_NE(info.note.find(c.note), std::string::npos) << info.note;
        }
        // Every whole sample present is read, and nothing beyond.
        std::vector<int> counts(static_cast<size_t>(c.frames) + 10);
        // Asking for 10 more samples than there are checks that the read stops at the last whole
        // sample. It must never return a half sample or bytes past a complete file's count.
        ASSERT_EQ(source->ReadCounts(counts.data(), c.frames + 10, &error), c.frames) << error;
        counts.resize(static_cast<size_t>(c.frames));
        // The expected bytes are the first frames samples of the body, one byte each at resolution
        // 0 and two at resolution 1.
        const Bytes whole(body.begin(), body.begin() + c.frames * (c.resolution + 1));
        EXPECT_EQ(ToBytes(counts, c.resolution), whole);
    }
}

TEST_F(StreamReaderTest, AFileCutWhileItIsReadEndsWhereItNowEnds) {
    // 50000 10-bit samples make 100000 sample bytes; they are recorded and finished before the
    // reader opens them.
    const Bytes bytes = CountingBytes(50000, 1);
    const std::string path = Record("cut.raw", Header(1), bytes);
    CRawStreamReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    std::error_code ec;
    // Cutting the file to the header plus 60001 bytes leaves 30000 whole samples and half of the
    // next. The cut happens after Open, so the reader must notice the new size while reading.
    fs::resize_file(path, kStreamHeaderLength + 2 * 30000 + 1, ec);
    // Where resize_file reports an error, the test is skipped rather than failed.
    if (ec) GTEST_SKIP() << "this system cannot cut a file open for reading: " << ec.message();
    std::vector<int> counts(50000);
    // The read returns the 30000 samples that remain, and Info then says the file is truncated,
    // with 30000 frames.
    ASSERT_EQ(reader.ReadCounts(counts.data(), 50000, &error), 30000) << error;
    EXPECT_TRUE(reader.Info().truncated);
    EXPECT_EQ(reader.Info().frames, 30000);
    counts.resize(30000);
    EXPECT_EQ(ToBytes(counts, 1), Bytes(bytes.begin(), bytes.begin() + 60000));
}

// Files the readers refuse: the message names the file and says why.
struct RefusedCase {
    const char* name;
    std::string content;
    const char* reason;
};

TEST_F(StreamReaderTest, BrokenHeadersAndOtherFormatsAreRefusedByName) {
    StreamFileHeader h = Header(1);
    std::string badBits = FormatStreamHeader(h);
    // Each change swaps text for text of the same length, so the header stays one fixed-length
    // line and only the changed field is wrong.
    badBits.replace(badBits.find("bits=10"), 7, "bits=12");
    std::string badRate = FormatStreamHeader(h);
    badRate.replace(badRate.find("rate=6000"), 9, "rate=6001");
    std::string badBytes = FormatStreamHeader(h);
    // A count of 3 is odd, so it cannot be whole 10-bit samples of two bytes each.
    badBytes.replace(badBytes.find("bytes=0"), 7, "bytes=3");
    std::string noEnd = FormatStreamHeader(h);
    // Overwriting the last byte, the newline, leaves no line end within the header.
    noEnd.back() = ' ';
    std::string control = FormatStreamHeader(h);
    // "average=on" is 10 bytes and its replacement is 13. The replacement holds a DEL and an
    // escape sequence, which the message must show escaped.
    control.replace(control.find("average=on"), 10, "average=\x7f\x1b[2J");
    control.erase(control.size() - 4, 3);  // the padding keeps the line's length
    std::string version = FormatStreamHeader(h);
    // The first 12 bytes become the same text with version 2.
    version.replace(0, 12, "pelkor-raw 2");
    std::string unknownKey = FormatStreamHeader(h);
    // Renaming window to windox makes the reader report the window field missing, not an unknown
    // key.
    unknownKey.replace(unknownKey.find("window=off"), 10, "windox=off");
    // Four sample bytes follow most headers, so those refusals come from the header itself and not
    // from a lack of samples.
    const std::string samples = "\x01\x02\x03\x04";
    // Each reason is a substring of the expected message. The last three cases are refused for
    // what they hold: a one-line header of another form, a text file of numbers, and an empty
    // file.
    const RefusedCase cases[] = {
        {"bits.raw", badBits + samples, "bits '12' is not 8 or 10"},
        {"rate.raw", badRate + samples, "rate '6001' is not a sample rate"},
        {"bytes.raw", badBytes + samples, "bytes '3' is not a count of whole 10-bit samples"},
        {"noend.raw", noEnd + samples, "no line end within its 256 bytes"},
        {"key.raw", unknownKey + samples, "field 'window' missing"},
        {"short.raw", FormatStreamHeader(h).substr(0, 100), "cut short (100 of 256 bytes)"},
        {"version.raw", version + samples, "unknown format version '2'"},
        // The file's bytes quoted, its control bytes shown, not sent to a terminal.
        {"control.raw", control + samples, "average '\\x7f\\x1b[2J' is not off, on or 10"},
        {"blocks.raw",
         "pelkor-raw 1 rate=1800 samples=128 channel=1 bits=8 window=on average=off "
         "bytes=128\n" +
             std::string(128, '\x80'),
         "saved blocks"},
        {"volts.txt", "0.5\n-0.25\n1.0\n", "text, not a sound file or a raw stream recording"},
        {"empty.raw", "", "empty"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is empty, since content holds the whole file.
        const std::string path = Write(c.name, c.content, {});
        std::string error;
        EXPECT_FALSE(OpenSampleSource(path, &error));
        // rfind at position 0 checks that the message starts with the path followed by ": ".
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // No byte of the message may be DEL or below 0x20, so control bytes from the file appear
        // only quoted. Bytes of 0x80 and up pass whether char is signed or not.
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char b) {
            return b == '\x7f' || (b >= 0 && b < 0x20);
        })) << error;
    }
    // The ones that are not recordings say which are.
    std::string error;
    // blocks.raw is still in the directory from the loop; reopening it checks that the message
    // also names the files the reader does accept.
    EXPECT_FALSE(OpenSampleSource(Path("blocks.raw"), &error));
    EXPECT_NE(error.find("Pelkor's raw stream recordings"), std::string::npos) << error;
    // A missing file and the scratch directory itself are refused too, and each message names the
    // path.
    EXPECT_FALSE(OpenSampleSource(Path("missing.raw"), &error));
    EXPECT_EQ(error.rfind(Path("missing.raw") + ": ", 0), 0u) << error;
    EXPECT_FALSE(OpenSampleSource(dir.string(), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace

// The levels line: written only when the run has levels, read back whole, a
// name of any bytes kept; a broken one refused naming what is wrong.
TEST_F(StreamReaderTest, TheLevelsLineKeepsTheRunsCalibrationAndName) {
    StreamFileHeader plain = Header(1);
    // A header without levels is one line of exactly kStreamHeaderLength bytes, and the samples
    // start right after it.
    EXPECT_EQ(FormatStreamHeader(plain).size(), static_cast<size_t>(kStreamHeaderLength));
    EXPECT_EQ(plain.DataOffset(), kStreamHeaderLength);

    StreamFileHeader h = plain;
    // Setting the levels fields makes FormatStreamHeader add a second line of the same fixed
    // length. The gain and offset must come back as exactly the same doubles, and the name holds
    // UTF-8, a comma and a percent sign.
    h.segment = 999999;
    h.firstSample = 123456789012345;
    h.gain = 0.30000000000000004;
    h.inputOffset = -1e-7;
    h.unit = "V/rtHz";
    h.levelsWindow = "blackman-harris";
    h.channelName = "x10 probe, \xc3\xbc 100% left";
    const std::string text = FormatStreamHeader(h);
    ASSERT_EQ(text.size(), static_cast<size_t>(2 * kStreamHeaderLength));
    EXPECT_EQ(text[kStreamHeaderLength - 1], '\n');
    EXPECT_EQ(text.back(), '\n');
    // 200 bytes are 100 samples at 10 bits, read from after both lines.
    const Bytes body = CountingBytes(200, 0);
    const std::string path = Write("levels.raw", text, body);
    std::string error;
    const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &error);
    ASSERT_TRUE(source) << error;
    const SoundSettings& s = source->Info().settings;
    EXPECT_EQ(s.gain, h.gain);
    EXPECT_EQ(s.inputOffset, h.inputOffset);
    EXPECT_EQ(s.unit, h.unit);
    EXPECT_EQ(s.levelsWindow, h.levelsWindow);
    EXPECT_EQ(s.channelName, h.channelName);
    EXPECT_EQ(s.segment, 999999);
    // The samples start after the levels line.
    EXPECT_EQ(source->Info().frames, 100);
    std::vector<int> counts(100);
    ASSERT_EQ(source->ReadCounts(counts.data(), 100, &error), 100) << error;
    EXPECT_EQ(ToBytes(counts, 1), body);

    // A name too long for the line is cut at a character's start, never mid-way.
    h.channelName = std::string(200, 'a') + "\xc3\xbc";
    StreamFileHeader back;
    std::string why;
    // The name is 200 'a' bytes and then a two-byte UTF-8 character. The check wants only 'a'
    // bytes back, more than 50 of them, so no part of the character may survive the cut.
    const std::string longText = FormatStreamHeader(h);
    // The header line is parsed without its newline. Its levels flag says a levels line follows,
    // which is parsed from kStreamHeaderLength on.
    ASSERT_TRUE(ParseStreamHeader(longText.substr(0, longText.find('\n')), &back, &why)) << why;
    ASSERT_TRUE(back.levels);
    ASSERT_TRUE(ParseStreamLevels(longText.substr(kStreamHeaderLength), &back, &why)) << why;
    EXPECT_EQ(back.channelName, std::string(back.channelName.size(), 'a'));
    EXPECT_GT(back.channelName.size(), 50u);

    // Each broken levels line is paired with text its message must contain: a zero or NaN gain, an
    // escape in the unit, the names %G1 and %4, an unknown or repeated field, and a version other
    // than 1.
    const std::pair<std::string, const char*> broken[] = {
        {"pelkor-levels 1 gain=0 unit=dBV", "gain '0'"},
        {"pelkor-levels 1 gain=nan unit=dBV", "gain 'nan'"},
        {"pelkor-levels 1 gain=1 unit=d\x1b[2J", "unit"},
        {"pelkor-levels 1 gain=1 unit=dBV name=%G1", "name '%G1'"},
        {"pelkor-levels 1 gain=1 unit=dBV name=%4", "name '%4'"},
        {"pelkor-levels 1 gain=1 unit=dBV colour=red", "unknown field 'colour'"},
        {"pelkor-levels 1 gain=1 gain=2 unit=dBV", "gain twice"},
        {"pelkor-levels 2 gain=1 unit=dBV", "does not start with"},
    };
    for (const auto& [line, names] : broken) {
        SCOPED_TRACE(line);
        std::string block = line;
        // Padding with spaces to one byte short and then adding a newline makes a levels line of
        // exactly kStreamHeaderLength bytes, placed after the valid first line.
        block.resize(kStreamHeaderLength - 1, ' ');
        block += '\n';
        const std::string bad = Write("bad.raw", text.substr(0, kStreamHeaderLength) + block, body);
        EXPECT_FALSE(OpenSampleSource(bad, &error));
        EXPECT_NE(error.find(names), std::string::npos) << error;
        // The escape byte from the unit must not reach the message.
        EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
    }
    // A levels line cut short.
    const std::string cut = Write("cut.raw", text.substr(0, kStreamHeaderLength + 100), {});
    EXPECT_FALSE(OpenSampleSource(cut, &error));
    EXPECT_NE(error.find("the levels line is cut short"), std::string::npos) << error;
}
