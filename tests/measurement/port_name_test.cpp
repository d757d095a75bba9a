// The --port grammar itself; tests/cli and tests/ui/app run the same table
// through the command lines of pelkor-measure and pelkor.
#include "measurement/port_name.h"

#include <gtest/gtest.h>

#include "tests/measurement/port_name_cases.h"

namespace {

TEST(PortName, EveryFormOfTheTable) {
    for (const PortCase& c : PortCases()) {
        SCOPED_TRACE(c.text);
        PortName port{99, "untouched"};
        std::string error;
        EXPECT_EQ(ParsePortName(c.text, &port, &error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(port.comPort, c.comPort);
            EXPECT_EQ(port.path, c.path);
            continue;
        }
        EXPECT_EQ(port.comPort, 99) << "a refused text changed the result";
        EXPECT_EQ(port.path, "untouched");
        for (const char* part : c.says) {
            EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' not in: " << error;
        }
    }
}

}  // namespace
