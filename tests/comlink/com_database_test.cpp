// The COM database over a fake device tree and an in-memory "Ports" section.
#include "comlink/com_database.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comlink/device_map.h"
#include "tests/comlink/fake_serial_tree.h"

namespace {

// By-id link names. kGoneLink is never added to any tree, so an entry that points at it stands for
// a device that is unplugged.
const char* const kFtdiLink = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const char* const kAcmLink = "usb-Arduino_Uno_85736323838351F0E1A1-if00";
const char* const kGoneLink = "usb-Prolific_PL2303_0001-if00-port0";

// "$DEV" stands for the fake tree's /dev.
struct DatabaseCase {
    // Used as the gtest instance name and by PrintTo, so it has to be unique and may hold only
    // letters, digits and underscores.
    const char* name;
    bool ftdi, acm;                             // plugged in
    std::map<std::string, std::string> before;  // the "Ports" section at start
    std::map<int, std::string> overrides;       // --port
    std::vector<int> uarts;                     // ttyS<k> with a UART
    // When true, the store's write callback still counts the attempt but returns false and leaves
    // the section as it was.
    bool saveFails;
    std::map<std::string, std::string> after;  // the section afterwards
    // Maps a COM number to the path ComDevicePath must give. The cases expect a number with no
    // entry to fall back to /dev/ttyS<n-1>, so COM3 gives /dev/ttyS2.
    std::map<int, std::string> opens;          // what the device map opens
    // Searched for as a substring of the error after $DEV is expanded. An empty text means
    // SetUpComPorts must return true and leave the error empty.
    const char* problem;                       // in the message; "" for none
};

// gtest prints a parameter through PrintTo. Printing only the name keeps failure output from
// dumping every map.
void PrintTo(const DatabaseCase& c, std::ostream* out) {
    *out << c.name;
}

// These keep the $DEV prefix because each test's tree lives in a new temporary folder, and Expand
// fills in that folder for each run.
const std::string kFtdi = std::string("$DEV/serial/by-id/") + kFtdiLink;
const std::string kAcm = std::string("$DEV/serial/by-id/") + kAcmLink;
const std::string kGone = std::string("$DEV/serial/by-id/") + kGoneLink;

// COM3 to COM15 kept for devices that are not plugged in.
const std::map<std::string, std::string> kAllGone = [] {
    std::map<std::string, std::string> section;
    // Thirteen entries, all on the absent device. In NoFreeNumber, ttyS15 also answers as a UART,
    // so COM16 is taken as well and the FTDI adapter gets no number.
    for (int n = 3; n <= 15; ++n) section["COM" + std::to_string(n)] = kGone;
    return section;
}();

// The cases show the numbering rules. A new device starts at COM3 and skips any number held by an
// entry, by an override, or by a ttyS<n-1> port with a UART. The ACM adapter gets COM3 before the
// FTDI one, although it is added second. An entry by device path, or an override naming the device
// itself, counts as already numbered. A relative entry stays in the section and holds its number,
// yet COM3 then opens /dev/ttyS2.
const DatabaseCase kCases[] = {
    {"FreshProfileOneAdapter",
     true,
     false,
     {},
     {},
     {0},
     false,
     {{"COM3", kFtdi}},
     {{3, kFtdi}, {1, "/dev/ttyS0"}, {4, "/dev/ttyS3"}},
     ""},
    {"TwoAdaptersInNameOrder",
     true,
     true,
     {},
     {},
     {},
     false,
     {{"COM3", kAcm}, {"COM4", kFtdi}},
     {{3, kAcm}, {4, kFtdi}},
     ""},
    {"KnownAdapterKeepsItsNumber",
     true,
     true,
     {{"COM7", kFtdi}},
     {},
     {},
     false,
     {{"COM3", kAcm}, {"COM7", kFtdi}},
     {{3, kAcm}, {7, kFtdi}},
     ""},
    {"AbsentDeviceKeepsItsNumber",
     true,
     false,
     {{"COM3", kGone}},
     {},
     {},
     false,
     {{"COM3", kGone}, {"COM4", kFtdi}},
     {{3, kGone}, {4, kFtdi}},
     ""},
    {"EntryByDevicePathIsTheSameDevice",
     true,
     false,
     {{"COM5", "$DEV/ttyUSB0"}},
     {},
     {},
     false,
     {{"COM5", "$DEV/ttyUSB0"}},
     {{5, "$DEV/ttyUSB0"}, {3, "/dev/ttyS2"}},
     ""},
    {"OverrideTakesItsNumber",
     true,
     false,
     {},
     {{3, "/dev/pts/9"}},
     {},
     false,
     {{"COM4", kFtdi}},
     {{3, "/dev/pts/9"}, {4, kFtdi}},
     ""},
    {"OverrideWinsOverAnEntry",
     true,
     false,
     {{"COM4", kFtdi}},
     {{4, "/dev/pts/9"}},
     {},
     false,
     {{"COM4", kFtdi}},
     {{4, "/dev/pts/9"}, {3, "/dev/ttyS2"}},
     ""},
    {"OverrideOfTheDeviceItselfSavesNothing",
     true,
     false,
     {},
     {{6, "$DEV/ttyUSB0"}},
     {},
     false,
     {},
     {{6, "$DEV/ttyUSB0"}, {3, "/dev/ttyS2"}},
     ""},
    {"RealUartKeepsItsNumber",
     true,
     false,
     {},
     {},
     {2, 3},
     false,
     {{"COM5", kFtdi}},
     {{3, "/dev/ttyS2"}, {4, "/dev/ttyS3"}, {5, kFtdi}},
     ""},
    {"CorruptEntryIsKeptButNotUsed",
     true,
     false,
     {{"COM3", "ttyUSB0"}},
     {},
     {},
     false,
     {{"COM3", "ttyUSB0"}, {"COM4", kFtdi}},
     {{3, "/dev/ttyS2"}, {4, kFtdi}},
     "[Ports] COM3=ttyUSB0: expected an absolute device path"},
    {"SaveFailureStillConnectsThisRun",
     true,
     false,
     {},
     {},
     {},
     true,
     {},
     {{3, kFtdi}},
     "COM3=$DEV/serial/by-id/usb-FTDI"},
    {"NoFreeNumber",
     true,
     false,
     kAllGone,
     {},
     {15},
     false,
     kAllGone,
     {{16, "/dev/ttyS15"}},
     "no free COM number for $DEV/serial/by-id/usb-FTDI"},
};

class ComDatabaseTest : public ::testing::TestWithParam<DatabaseCase> {
  protected:
    // Resets the device map that ComDevicePath reads, so numbers applied in one case do not carry
    // into the next.
    void TearDown() override { ClearComDevices(); }

    // Replaces every $DEV with this tree's dev folder, so "$DEV/ttyUSB0" becomes "<temp
    // folder>/dev/ttyUSB0".
    std::string Expand(const std::string& text) const {
        std::string out = text;
        const std::string dev = tree.Dev().string();
        for (auto at = out.find("$DEV"); at != std::string::npos; at = out.find("$DEV", at)) {
            out.replace(at, 4, dev);
            // The search resumes after the inserted text, so a dev path that itself contained $DEV
            // would not be replaced again without end.
            at += dev.size();
        }
        return out;
    }

    // Each case gets a fresh tree, because gtest builds a new fixture for every test.
    FakeSerialTree tree;
};

TEST_P(ComDatabaseTest, NumbersDevicesAsWindowsDoes) {
    const DatabaseCase& c = GetParam();
    if (c.ftdi) {
        // No nodeTarget is given, so /dev/ttyUSB0 is a plain file and $DEV/ttyUSB0 is the
        // adapter's device path.
        tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                     kFtdiLink, ""});
    }
    if (c.acm) {
        tree.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "Arduino", "Uno", "85736323838351F0E1A1",
                     kAcmLink, ""});
    }
    // All sixteen ttyS ports exist. Type 4 marks a UART and type 0 marks a port where nothing
    // answers; in RealUartKeepsItsNumber only the type-4 ports hold their COM numbers.
    for (int k = 0; k < 16; ++k) {
        bool uart = false;
        for (int u : c.uarts) uart = uart || u == k;
        tree.AddUart("ttyS" + std::to_string(k), uart ? 4 : 0);
    }
    std::map<std::string, std::string> section;
    for (const auto& [key, value] : c.before) section[key] = Expand(value);
    // Counts every save attempt, failed ones included, so the second start below can prove that no
    // entry was written again.
    int writes = 0;
    // Read gives an empty string for a missing key, write can be made to fail, and erase reports
    // whether the key was there.
    ComStore store{[&](const std::string& key) {
                       auto it = section.find(key);
                       return it == section.end() ? std::string() : it->second;
                   },
                   [&](const std::string& key, const std::string& value) {
                       ++writes;
                       if (c.saveFails) return false;
                       section[key] = value;
                       return true;
                   },
                   [&](const std::string& key) { return section.erase(key) == 1; }};
    std::map<int, std::string> overrides;
    for (const auto& [n, path] : c.overrides) overrides[n] = Expand(path);

    CComDatabase database;
    std::string error;
    const bool ok = SetUpComPorts(database, store, overrides, tree.Os(), &error);

    std::map<std::string, std::string> expected;
    for (const auto& [key, value] : c.after) expected[key] = Expand(value);
    // The whole map is compared, so a stray extra key also fails the case.
    EXPECT_EQ(section, expected);
    for (const auto& [n, path] : c.opens) EXPECT_EQ(ComDevicePath(n), Expand(path)) << "COM" << n;
    // An entry counts as saved exactly when the section holds it.
    for (const auto& [n, entry] : database.Entries()) {
        auto kept = section.find("COM" + std::to_string(n));
        EXPECT_EQ(entry.saved, kept != section.end() && kept->second == entry.path) << "COM" << n;
    }
    if (std::string(c.problem).empty()) {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(error, "");
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(Expand(c.problem)), std::string::npos) << error;
    }

    // A second start with the same devices changes nothing more.
    if (!c.saveFails) {
        const int before = writes;
        // The new database reloads everything from the store. If it numbered a known device again,
        // the write count would grow.
        CComDatabase again;
        SetUpComPorts(again, store, overrides, tree.Os(), &error);
        EXPECT_EQ(writes, before) << "a known device was numbered again";
        EXPECT_EQ(section, expected);
    }
}

// Each instance is named after DatabaseCase::name, for example
// Cases/ComDatabaseTest.NumbersDevicesAsWindowsDoes/NoFreeNumber.
INSTANTIATE_TEST_SUITE_P(Cases, ComDatabaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ComDatabaseEditTest : public ::testing::Test {
  protected:
    // Each test starts with two entries, COM3 and COM4, loaded from the store into the database.
    void SetUp() override {
        section = {{"COM3", "/dev/serial/by-id/a"}, {"COM4", "/dev/serial/by-id/b"}};
        database.Load(store);
    }
    void TearDown() override { ClearComDevices(); }

    std::map<std::string, std::string> section;
    // Makes both write and erase fail, unlike the parameterized store, where only writes can fail.
    bool failSaves = false;
    ComStore store{
        [this](const std::string& key) { return section.count(key) ? section[key] : ""; },
        [this](const std::string& key, const std::string& value) {
            if (failSaves) return false;
            section[key] = value;
            return true;
        },
        [this](const std::string& key) {
            if (failSaves) return false;
            return section.erase(key) == 1;
        }};
    CComDatabase database;
    std::string error;
};

TEST_F(ComDatabaseEditTest, RenumberMovesTheEntryAndSavesIt) {
    // Renumbering has to erase the COM4 key and write COM9 with the same path.
    ASSERT_TRUE(database.Renumber(4, 9, store, &error)) << error;
    EXPECT_EQ(section, (std::map<std::string, std::string>{{"COM3", "/dev/serial/by-id/a"},
                                                           {"COM9", "/dev/serial/by-id/b"}}));
    EXPECT_EQ(database.Entry(4), nullptr);
    ASSERT_NE(database.Entry(9), nullptr);
    EXPECT_EQ(database.Entry(9)->path, "/dev/serial/by-id/b");
}

TEST_F(ComDatabaseEditTest, RenumberRefusesATakenOrInvalidNumberAndChangesNothing) {
    const auto before = section;
    // A taken target is refused with a message that names the path holding it.
    EXPECT_FALSE(database.Renumber(4, 3, store, &error));
    EXPECT_EQ(error, "COM3 is taken by /dev/serial/by-id/a");
    // A target of 17 is refused as well; the error text is not checked here.
    EXPECT_FALSE(database.Renumber(4, 17, store, &error));
    EXPECT_FALSE(database.Renumber(5, 6, store, &error));
    EXPECT_EQ(error, "COM5 has no entry");
    // With the store failing, a move to a free number fails too and leaves both the section and
    // the database unchanged.
    failSaves = true;
    EXPECT_FALSE(database.Renumber(4, 6, store, &error));
    EXPECT_EQ(section, before);
    ASSERT_NE(database.Entry(4), nullptr);
    EXPECT_EQ(database.Entry(6), nullptr);
}

TEST_F(ComDatabaseEditTest, ForgetRemovesTheEntryOnlyWhenSaved) {
    // With erase failing, Forget reports failure and the entry stays in the database.
    failSaves = true;
    EXPECT_FALSE(database.Forget(3, store, &error));
    EXPECT_NE(database.Entry(3), nullptr);
    failSaves = false;
    ASSERT_TRUE(database.Forget(3, store, &error)) << error;
    EXPECT_EQ(section.count("COM3"), 0u);
    EXPECT_EQ(database.Entry(3), nullptr);
    // A second Forget of the same number fails because the entry is already gone.
    EXPECT_FALSE(database.Forget(3, store, &error));
}

// A number the profile could not keep is used for this run and listed as not
// saved, also after a rescan reads it back from the profile's memory; it is saved
// at the first look once the profile works again.
TEST(ComDatabaseSaveTest, AnEntryTheProfileRefusedIsUsedButNotSaved) {
    FakeSerialTree tree;
    tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                 kFtdiLink, ""});
    const std::vector<SerialDevice> present = ListSerialDevices(tree.Os());
    ASSERT_EQ(present.size(), 1u);
    const std::string byId = tree.ByIdPath(kFtdiLink);
    // As a profile does: a value it could not save stays in memory for the run.
    std::map<std::string, std::string> memory = {{"COM3", "/dev/serial/by-id/a"}};
    std::map<std::string, std::string> disk = memory;
    bool failSaves = true;
    // Writes and erases always change memory but reach disk only when failSaves is false, so a
    // refused value is still read back.
    ComStore store{[&](const std::string& key) { return memory.count(key) ? memory[key] : ""; },
                   [&](const std::string& key, const std::string& value) {
                       memory[key] = value;
                       if (failSaves) return false;
                       disk[key] = value;
                       return true;
                   },
                   [&](const std::string& key) {
                       memory.erase(key);
                       if (failSaves) return false;
                       return disk.erase(key) == 1;
                   }};
    CComDatabase database;
    // The adapter gets COM4 because the loaded entry already holds COM3.
    const std::string notSaved = "COM4=" + byId + " is used for now but could not be saved";
    // One look reloads from the store, numbers the present devices, rebuilds the device map from
    // scratch and lists the rows.
    auto look = [&] {
        std::string error;
        database.Load(store);
        database.NumberNewDevices(present, {}, nullptr, store, &error);
        ClearComDevices();
        database.ApplyToDeviceMap();
        std::map<int, bool> saved;
        for (const ComPortRow& row : ListComPorts(database, present, tree.Os())) {
            EXPECT_TRUE(row.inDatabase) << "COM" << row.number;
            saved[row.number] = row.saved;
        }
        EXPECT_EQ(ComDevicePath(4), byId);
        return std::make_pair(saved, error);
    };

    // The second pass starts from a memory that already holds COM4. Load finds that entry, yet it
    // must still be reported as unsaved and stay off disk.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto [saved, error] = look();
        EXPECT_EQ(saved, (std::map<int, bool>{{3, true}, {4, false}})) << "look " << attempt;
        EXPECT_NE(error.find(notSaved), std::string::npos) << error;
        EXPECT_EQ(disk.count("COM4"), 0u);
    }

    // Once saves work, the next look writes COM4 through to disk and reports no error.
    failSaves = false;
    const auto [saved, error] = look();
    EXPECT_EQ(saved, (std::map<int, bool>{{3, true}, {4, true}}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(disk["COM4"], byId);
    // This test has no fixture, so the device map is cleared here by hand.
    ClearComDevices();
}

// An entry given this run but never saved moves without a line to remove.
TEST_F(ComDatabaseEditTest, AnUnsavedEntryIsRenumberedAndSaved) {
    SerialDevice device;
    device.name = "ttyUSB0";
    device.devicePath = "/dev/ttyUSB0";
    device.byIdPath = "/dev/serial/by-id/c";
    failSaves = true;
    std::string why;
    // COM3 and COM4 are taken, so the new device gets COM5. Its save fails, so the entry is kept
    // but marked unsaved.
    EXPECT_EQ(database.NumberNewDevices({device}, {}, nullptr, store, &why), std::vector<int>{5});
    ASSERT_NE(database.Entry(5), nullptr);
    EXPECT_FALSE(database.Entry(5)->saved);
    failSaves = false;
    // Saves work again here, so the move writes COM6 and marks the entry saved.
    ASSERT_TRUE(database.Renumber(5, 6, store, &error)) << error;
    EXPECT_EQ(section, (std::map<std::string, std::string>{{"COM3", "/dev/serial/by-id/a"},
                                                           {"COM4", "/dev/serial/by-id/b"},
                                                           {"COM6", "/dev/serial/by-id/c"}}));
    EXPECT_EQ(database.Entry(5), nullptr);
    ASSERT_NE(database.Entry(6), nullptr);
    EXPECT_TRUE(database.Entry(6)->saved);
}

TEST(DescribeComPortTest, NamesTheDeviceAndWhetherItIsThere) {
    FakeSerialTree tree;
    tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                 kFtdiLink, ""});
    const auto present = ListSerialDevices(tree.Os());
    const std::string byId = tree.ByIdPath(kFtdiLink);
    // A present device is described by the product name and serial from its fake USB attributes.
    // An absent by-id path gets "(absent)", and a path checked against an empty device list gets
    // no note.
    EXPECT_EQ(DescribeComPort(3, byId, present),
              "COM3: " + byId + " (FT232R USB UART, serial A50285BI)");
    const std::string gone = tree.ByIdPath(kGoneLink);
    EXPECT_EQ(DescribeComPort(4, gone, present), "COM4: " + gone + " (absent)");
    EXPECT_EQ(DescribeComPort(1, "/dev/ttyS0", {}), "COM1: /dev/ttyS0");
}

}  // namespace
