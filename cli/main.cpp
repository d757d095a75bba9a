// pelkor-measure: headless measurements on the same core as the dialog.
#include <iostream>

#include "cli/interrupt.h"
#include "cli/measure.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
    InstallInterruptHandlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    int code = RunMeasure(args, std::cout, std::cerr, StandardErrorIsTerminal());
    // Standard output is an output like a file: what did not arrive is a failure.
    // A run that failed or was stopped has said why already.
    std::string error;
    if (!FinishStandardOutput(&error) && code == kExitMeasured) {
        std::cerr << "pelkor-measure: " << error << "\n";
        code = kExitOutputFailed;
    }
    return code;
}
