// Command-line parsing: accepted forms, and refusals that name the value and
// what is allowed.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/measure.h"
#include "tests/cli/text_helpers.h"
#include "tests/measurement/port_name_cases.h"

namespace {

// A bare --demo leaves every other field as a fresh profile has it and sets none of the Given
// flags, so a default can be told apart from a value typed on the line.
TEST(Arguments, DefaultsAreThoseOfAFreshProfile) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"--demo"}, &o, &error)) << error;
    EXPECT_EQ(o.source, CliSource::kDemo);
    EXPECT_EQ(o.rateIndex, 6);   // 1800 s/s
    EXPECT_EQ(o.countIndex, 0);  // 128
    EXPECT_EQ(o.channel, 1);
    EXPECT_EQ(o.resolution, 0);
    EXPECT_EQ(o.windowMode, 0);
    EXPECT_EQ(o.averagingMode, 0);
    EXPECT_EQ(o.cycles, 1);
    EXPECT_FALSE(o.rateGiven || o.countGiven || o.bitsGiven || o.windowGiven);
}

TEST(Arguments, EverySettingInBothSpellings) {
    CliOptions o;
    std::string error;
    // Both spellings are mixed on one line. Indexes count into the allowed lists: 6000 is rate
    // index 12, and 8192 is count index 6 (128 doubled six times).
    ASSERT_TRUE(ParseArguments(Split("--port COM3=/dev/ttyUSB0 --rate=6000 --samples 8192 "
                                     "--channel=6 --bits 10 --window off --average=10 "
                                     "--count 5 --interval 250 --json out.json --csv - "
                                     "--save-raw run.raw --metrics"),
                               &o, &error))
        << error;
    EXPECT_EQ(o.source, CliSource::kPort);
    // COMn=PATH sets both the COM number and the device path.
    EXPECT_EQ(o.comPort, 3);
    EXPECT_EQ(o.devicePath, "/dev/ttyUSB0");
    EXPECT_EQ(o.rateIndex, 12);
    EXPECT_EQ(o.countIndex, 6);
    EXPECT_EQ(o.channel, 6);
    // 10 bits gives resolution 1, --window off gives windowMode 1, and --average 10 gives
    // averagingMode 2.
    EXPECT_EQ(o.resolution, 1);
    EXPECT_EQ(o.windowMode, 1);
    EXPECT_EQ(o.averagingMode, 2);
    EXPECT_EQ(o.cycles, 5);
    EXPECT_EQ(o.intervalMs, 250);
    EXPECT_EQ(o.jsonPath, "out.json");
    EXPECT_EQ(o.csvPath, "-");
    EXPECT_EQ(o.rawPath, "run.raw");
    EXPECT_TRUE(o.metrics);

    // The same options object is parsed again: a lower-case COM name is taken, and devicePath, set
    // by the previous parse, is empty again, so each parse starts over.
    ASSERT_TRUE(
        ParseArguments(Split("--port com16 --average on --bits 8 --channel 0"), &o, &error));
    EXPECT_EQ(o.comPort, 16);
    EXPECT_TRUE(o.devicePath.empty());
    EXPECT_EQ(o.averagingMode, 1);
    EXPECT_EQ(o.channel, 0);

    // --signal may repeat and its values are kept in order, while --fault takes a single name.
    ASSERT_TRUE(ParseArguments(Split("--demo --signal 1:sine:440:2.0 --signal 1:noise:0.01 "
                                     "--fault stall"),
                               &o, &error));
    EXPECT_EQ(o.signals, (std::vector<std::string>{"1:sine:440:2.0", "1:noise:0.01"}));
    EXPECT_EQ(o.fault, "stall");
}

// --help and --version parse without any of --demo, --port or --input.
TEST(Arguments, HelpAndVersionNeedNoInstrument) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"--help"}, &o, &error));
    EXPECT_TRUE(o.help);
    ASSERT_TRUE(ParseArguments({"--version"}, &o, &error));
    EXPECT_TRUE(o.version);
}

// One refused command line, split on spaces, and the fragments its error must contain.
struct Refusal {
    const char* args;
    std::vector<const char*> says;  // each must appear in the message
};

class ArgumentRefusal : public ::testing::TestWithParam<Refusal> {};

// Each refusal is checked twice. The parser must return false with every fragment in the error.
// The whole program must then exit with kExitBadArguments, print the same message with its name
// prefix and a newline on standard error, and write nothing on standard output.
TEST_P(ArgumentRefusal, NamesTheValueAndWhatIsAllowed) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(ParseArguments(Split(GetParam().args), &o, &error));
    for (const char* part : GetParam().says) {
        EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' not in: " << error;
    }
    // The program itself: exit status 2, the same message, nothing on standard output.
    std::ostringstream out, err;
    EXPECT_EQ(RunMeasure(Split(GetParam().args), out, err, false), kExitBadArguments);
    EXPECT_EQ(err.str(), "pelkor-measure: " + error + "\n");
    EXPECT_EQ(out.str(), "");
}

// The cases cover values outside the allowed lists and numbers in other spellings (1800.0, 128x,
// 0x10, a count beyond 64 bits). They also cover missing or unwanted values, unknown options,
// stray words, and sources given twice or not at all. The rest are options that need another
// (--overlap and --trend need --stream, --max-gaps needs --reconnect, --keep needs --split) or
// clash with one, and two outputs both on standard output.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRefusal,
    ::testing::Values(
        Refusal{"--demo --rate 1234", {"--rate '1234'", "100, 200, 300, 500", "6000"}},
        Refusal{"--demo --rate 1800.0", {"'1800.0'", "allowed"}},
        Refusal{"--demo --samples 1000", {"--samples '1000'", "128, 256", "8192"}},
        Refusal{"--demo --samples 16384", {"'16384'", "8192"}},
        Refusal{"--demo --samples 128x", {"'128x'"}},
        Refusal{"--demo --channel 7", {"--channel '7'", "0 to 6"}},
        Refusal{"--demo --channel -1", {"'-1'", "0 to 6"}},
        Refusal{"--demo --bits 12", {"--bits '12'", "8, 10"}},
        Refusal{"--demo --window maybe", {"'maybe'", "on, off"}},
        Refusal{"--demo --average 5", {"'5'", "off, on, 10"}},
        Refusal{"--demo --count 0", {"--count '0'", "1 to"}},
        Refusal{"--demo --interval -5", {"'-5'"}},
        Refusal{"--port COM17", {"'COM17'", "COM1 to COM16"}}, Refusal{"--port COM0", {"'COM0'"}},
        Refusal{"--port ttyS0", {"'ttyS0'", "COMn=PATH"}},
        Refusal{"--port COM3=", {"path is empty"}}, Refusal{"--demo --rate", {"--rate", "missing"}},
        Refusal{"--demo --frobnicate", {"'--frobnicate'", "unknown option"}},
        Refusal{"--demo stray", {"'stray'", "unexpected"}},
        Refusal{"--metrics=yes --demo", {"--metrics", "no value"}},
        Refusal{"--demo --port COM1", {"only one of"}},
        Refusal{"--rate 1800", {"no instrument", "--demo"}},
        Refusal{"--port COM1 --signal 1:sine:50:1", {"--signal", "--demo"}},
        Refusal{"--device /dev/ttyUSB0 --fault stall", {"--fault", "--demo"}},
        Refusal{"--demo --json - --csv -", {"standard output"}},
        Refusal{"--demo --save-raw -", {"--save-raw"}},
        Refusal{"--input x.raw --count 3", {"--count", "--input"}},
        Refusal{"--input x.raw --save-raw y.raw", {"--save-raw", "--input"}},
        Refusal{"--list-ports --demo", {"--list-ports", "no instrument"}},
        Refusal{"--list-ports --csv x.csv", {"--list-ports", "--json"}},
        Refusal{"--port ttyUSB0", {"'ttyUSB0'", "device path"}},
        Refusal{"--demo --profile", {"--profile", "missing"}},
        // Every fault the stand-in takes is named, the newest too.
        Refusal{"--demo --fault sometimes",
                {"--fault 'sometimes'", "hang-up-mid-block", "never-stops", "unplug", "pause"}},
        Refusal{"--demo --stream 0", {"--stream '0'", "1 to 86400"}},
        Refusal{"--demo --stream 86401", {"'86401'", "1 to 86400"}},
        Refusal{"--demo --overlap 25", {"--overlap '25'", "0, 50, 75"}},
        Refusal{"--demo --channel=abc", {"--channel 'abc'", "0 to 6"}},
        Refusal{"--demo --count 99999999999999999999", {"'99999999999999999999'", "1 to"}},
        Refusal{"--demo --interval 3600001", {"'3600001'", "0 to 3600000"}},
        Refusal{"--port COM3=ttyUSB0", {"--port 'COM3=ttyUSB0'", "absolute"}},
        Refusal{"--demo --csv", {"--csv", "missing"}},
        Refusal{"--demo --help=please", {"--help 'please'", "no value"}},
        Refusal{"--demo=on", {"--demo 'on'", "no value"}},
        Refusal{"--demo --demo", {"only one of"}},
        Refusal{"--port COM1 --port COM2", {"only one of"}},
        Refusal{"--demo -x", {"'-x'", "unknown option"}},
        Refusal{"--demo --seed 1", {"'--seed'", "unknown option"}},
        Refusal{"--demo --stream 5 --count 2", {"--stream", "--count"}},
        Refusal{"--demo --overlap 50", {"--overlap", "--stream"}},
        // Sizes the levels hold, and one way to read a number for every option.
        Refusal{"--demo --gain 1e308", {"--gain '1e308'", "1e-9 to 1e9"}},
        Refusal{"--demo --gain -1e-300", {"--gain '-1e-300'", "1e-9 to 1e9"}},
        Refusal{"--demo --offset 1e300", {"--offset '1e300'", "1e9"}},
        Refusal{"--demo --gain 0x10", {"--gain '0x10'"}},
        Refusal{"--demo --limit thd_percent<0x10", {"'0x10' is not a number"}},
        Refusal{"--demo --reconnect", {"--reconnect", "--stream"}},
        Refusal{"--demo --trend t.csv", {"--trend", "--stream"}},
        Refusal{"--demo --stream 5 --max-gaps 2", {"--max-gaps", "--reconnect"}},
        Refusal{"--demo --stream 5 --split 1h", {"--split", "--record"}},
        Refusal{"--demo --stream 5 --record x.wav --split 90x", {"--split '90x'", "30m"}},
        Refusal{"--demo --stream 5 --record x.wav --split 0", {"--split '0'", "1 s to 7 days"}},
        Refusal{"--demo --stream 5 --record x.wav --keep 3", {"--keep", "--split"}}));

// Repeats are not refused: the last value wins, and each Given flag records only that the option
// appeared.
TEST(Arguments, TheLastOfARepeatedSettingCountsAndNegativeValuesAreValues) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseArguments(Split("--demo --rate 100 --rate 6000 --bits 10 --bits 8"), &o, &error))
        << error;
    // The later --rate 6000 is index 12, and the later --bits 8 is resolution 0.
    EXPECT_EQ(o.rateIndex, 12);
    EXPECT_EQ(o.resolution, 0);
    EXPECT_TRUE(o.rateGiven && o.bitsGiven);
    EXPECT_FALSE(o.countGiven || o.channelGiven || o.windowGiven || o.averageGiven);
    // "-1" is the value of --channel (and refused as one), not an option of its own.
    EXPECT_FALSE(ParseArguments(Split("--demo --channel -1"), &o, &error));
    // The error is about the range, not an unknown option, which shows -1 was consumed as the
    // value.
    EXPECT_EQ(error.find("unknown"), std::string::npos) << error;

    // A --json at the end of the line, with nothing after it, writes to standard output, "-".
    ASSERT_TRUE(ParseArguments(Split("--demo --stream 10 --overlap=75 --json"), &o, &error))
        << error;
    EXPECT_EQ(o.streamSeconds, 10);
    EXPECT_EQ(o.overlap, 75);
    EXPECT_TRUE(o.overlapGiven);
    EXPECT_EQ(o.jsonPath, "-");
    ASSERT_TRUE(ParseArguments(Split("--demo --stream 10 --reconnect --max-gaps 3 --split 30m "
                                     "--keep 4 --record x.flac"),
                               &o, &error))
        << error;
    EXPECT_TRUE(o.reconnect);
    EXPECT_EQ(o.maxGaps, 3);
    // 30m converts to 1800 seconds.
    EXPECT_EQ(o.splitSeconds, 1800);
    EXPECT_EQ(o.keep, 4);
    // -h sets help like --help, and the overlap given beside --input is kept.
    ASSERT_TRUE(ParseArguments(Split("--input x.raw --overlap 50 -h"), &o, &error)) << error;
    EXPECT_TRUE(o.help);
    EXPECT_EQ(o.overlap, 50);
}

// The grammar shared with pelkor (tests/measurement/port_name_cases.h), through
// pelkor-measure's command line.
TEST(Arguments, PortTakesTheFormsOfTheSharedTable) {
    // Every row of the shared table goes through --port. An accepted row must yield kPort with the
    // table's number and path. A refused row must give an error that opens with "--port '" and
    // holds each of the row's fragments.
    for (const PortCase& c : PortCases()) {
        SCOPED_TRACE(c.text);
        CliOptions o;
        std::string error;
        EXPECT_EQ(ParseArguments({"--port", c.text}, &o, &error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(o.source, CliSource::kPort);
            EXPECT_EQ(o.comPort, c.comPort);
            EXPECT_EQ(o.devicePath, c.path);
            continue;
        }
        // rfind with position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(error.rfind("--port '", 0), 0u) << error;
        for (const char* part : c.says) {
            EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' not in: " << error;
        }
    }
}

TEST(Arguments, VersionIsTheProjectVersion) {
    std::ostringstream out, err;
    EXPECT_EQ(RunMeasure({"--version"}, out, err, false), kExitMeasured);
    // --version prints the program name and PELKOR_PROJECT_VERSION on standard output, exits with
    // kExitMeasured and writes nothing on standard error.
    EXPECT_EQ(out.str(), std::string("pelkor-measure ") + PELKOR_PROJECT_VERSION + "\n");
    EXPECT_EQ(err.str(), "");
}

// help2man and the bash completion read --help: "Usage:" first, every option
// at the start of a line after two spaces, each list of values as a|b.
TEST(Arguments, HelpKeepsTheShapeTheManualPageIsMadeFrom) {
    const std::string help = UsageText();
    // rfind at 0 checks that the help text begins with the usage line.
    EXPECT_EQ(help.rfind("Usage: pelkor-measure ", 0), 0u) << help;
    // Each row starts with a newline and two spaces, so it must open a line. It ends with a space
    // or newline, so a longer option or a longer value list cannot match in its place.
    for (const char* row :
         {"\n  --port PORT ", "\n  --device PATH ", "\n  --demo ", "\n  --rate R ",
          "\n  --bits 8|10 ", "\n  --window blackman-harris|hann|hamming|flattop|rect|on|off\n",
          "\n  --unit dBm|dBV|dBu|dBFS|Vrms|V/rtHz\n", "\n  --band F1:F2 ", "\n  --average off|on|10 ",
          "\n  --overlap 0|50|75 ", "\n  --json [FILE] ", "\n  --save-raw FILE ", "\n  --help, -h ",
          "\n  --version ", "\nExit status: "}) {
        EXPECT_NE(help.find(row), std::string::npos) << "no '" << row << "' in:\n" << help;
    }
}

TEST(Arguments, PortsByPathAndTheirListing) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments(Split("--port /dev/serial/by-id/usb-FTDI-if00-port0"), &o, &error))
        << error;
    EXPECT_EQ(o.source, CliSource::kPort);
    // A device path given to --port is stored as the path, with comPort left at 0.
    EXPECT_EQ(o.comPort, 0) << "the number comes from the COM database";
    EXPECT_EQ(o.devicePath, "/dev/serial/by-id/usb-FTDI-if00-port0");

    // The word after --json starts with --, so it is not taken as the file name, and --profile is
    // accepted alongside --list-ports.
    ASSERT_TRUE(ParseArguments(Split("--list-ports --json --profile /tmp/p.INI"), &o, &error))
        << error;
    EXPECT_TRUE(o.listPorts);
    EXPECT_EQ(o.jsonPath, "-") << "a bare --json goes to standard output";
    EXPECT_EQ(o.profilePath, "/tmp/p.INI");
    ASSERT_TRUE(ParseArguments(Split("--list-ports --json ports.json"), &o, &error)) << error;
    EXPECT_EQ(o.jsonPath, "ports.json");
    ASSERT_TRUE(ParseArguments(Split("--list-ports"), &o, &error)) << error;
    // Without --json the path is empty, even though the previous call set it to ports.json.
    EXPECT_EQ(o.jsonPath, "");
}

}  // namespace
