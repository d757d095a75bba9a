// The command line of a production test: a plan or a list of channels, the DUT,
// masks, and the run's files (JUnit, log, HTML report), and --summary of a log.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}
struct CliOptions;

struct ProductionOptions {
    std::string planPath;       // --plan FILE (TOML)
    std::vector<int> channels;  // --channels 0,2,5
    std::string dut;            // --dut, over the plan's own
    bool dutGiven = false;
    std::string maskPath;       // --mask FILE
    std::string makeMaskPath;   // --make-mask FILE
    double marginDb = 10.0;     // --margin DB
    bool marginGiven = false;
    std::string junitPath;   // --junit FILE.xml
    std::string logPath;     // --log FILE.jsonl
    std::string reportPath;  // --report FILE.html
    std::string summaryPath; // --summary FILE.jsonl

    // A run of several steps on one connection.
    bool Steps() const { return !planPath.empty() || !channels.empty(); }
    // Anything that needs the run's result as a whole.
    bool RunFiles() const {
        return Steps() || !junitPath.empty() || !logPath.empty() || !reportPath.empty();
    }
};

// Declares the options in their own group of app.
void DeclareProductionOptions(CLI::App& app, ProductionOptions* p);

// Rules between them and the rest of the command line, once all are read.
// False with *error naming the options.
bool CheckProductionOptions(const CLI::App& app, CliOptions* o, std::string* error);
