/*
 * Keeps a map from COM numbers to device paths in step with a profile that it reaches only through
 * the read, write and remove callbacks of ComStore. Load rebuilds the entries from the profile and
 * carries over which ones could not be saved. NumberNewDevices gives free numbers to present
 * devices that have none, while Renumber and Forget change the profile first and the map after.
 * SetUpComPorts runs these in a fixed order: load, clear the device map, overrides, new numbers,
 * entries, then overrides again. An entry with a non-empty problem keeps its number taken, but
 * lookups and the device map skip it.
 */
#include "comlink/com_database.h"

#include "comlink/device_map.h"

namespace {

constexpr std::size_t kMaxPathLength = 4096;  // PATH_MAX

std::string Key(int number) {
    return "COM" + std::to_string(number);
}

bool ValidNumber(int number) {
    return number >= kFirstMappedCom && number <= kLastMappedCom;
}

// Returns empty when the path is usable, otherwise the reason; front() needs a non-empty path, and
// Load calls this only with one. For example, "dev/ttyUSB0" fails the first test.
std::string CheckPath(const std::string& path) {
    if (path.front() != '/') return "expected an absolute device path such as /dev/ttyUSB0";
    if (path.size() > kMaxPathLength) return "the path is longer than a path can be";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) return "the path holds a control character";
    }
    return {};
}

// Joins the texts with "; ", so "a" and then "b" give "a; b"; a null error drops the text.
void Append(std::string* error, const std::string& text) {
    if (error == nullptr) return;
    if (!error->empty()) *error += "; ";
    *error += text;
}

// Saves a number just given; one the profile refuses stays in use for this run.
void SaveEntry(ComEntry& entry, const ComStore& store, std::string* error) {
    // Without a write callback the entry counts as unsaved, the same as a refused write.
    entry.saved = store.write && store.write(Key(entry.number), entry.path);
    if (!entry.saved) {
        Append(error, Key(entry.number) + "=" + entry.path +
                          " is used for now but could not be saved in the profile");
    }
}

// A prefix test: rfind at position 0 matches "ttyS0" and "ttyS12" but not "myttyS0".
bool IsLegacyUart(const SerialDevice& device) {
    return device.name.rfind("ttyS", 0) == 0;
}

}  // namespace

void CComDatabase::Load(const ComStore& store) {
    // A profile keeps a value it could not save for the rest of the run, so an entry
    // that failed to save is read back as it was given: it is still not saved.
    std::map<int, std::string> unsaved;
    // Only the map from before this call knows which entries failed to save, so they are collected
    // before clear().
    for (const auto& [n, entry] : entries) {
        if (!entry.saved) unsaved[n] = entry.path;
    }
    entries.clear();
    for (int n = kFirstMappedCom; n <= kLastMappedCom; ++n) {
        // A missing read callback reads every key as empty and leaves the database with no
        // entries.
        const std::string value = store.read ? store.read(Key(n)) : std::string();
        if (value.empty()) continue;
        ComEntry entry;
        entry.number = n;
        entry.path = value;
        // A bad value is still stored, so its number stays taken and Problems() can report it.
        entry.problem = CheckPath(value);
        const auto it = unsaved.find(n);
        // An entry stays unsaved only when the profile still holds the exact path that failed to
        // save. For example, if COM4=/dev/ttyUSB1 failed and reads back unchanged, it stays
        // unsaved; any other value counts as saved.
        entry.saved = it == unsaved.end() || it->second != value;
        entries[n] = std::move(entry);
    }
}

bool CComDatabase::Taken(int number, const std::set<int>& reserved,
                         const std::function<bool(int)>& uartAt) const {
    return entries.count(number) != 0 || reserved.count(number) != 0 || (uartAt && uartAt(number));
}

int CComDatabase::NumberOfPath(const std::string& path,
                               const std::vector<SerialDevice>& present) const {
    // An entry matches either by the same text or by leading to the same present device, such as a
    // by-id link and /dev/ttyUSB0. The pointer comparison holds because both lookups search the
    // same vector, and since the map is ordered, the lowest number wins.
    const SerialDevice* device = FindSerialDevice(present, path);
    for (const auto& [n, entry] : entries) {
        if (!entry.problem.empty()) continue;
        if (entry.path == path) return n;
        if (device != nullptr && FindSerialDevice(present, entry.path) == device) return n;
    }
    return 0;
}

int CComDatabase::NumberOf(const SerialDevice& device,
                           const std::vector<SerialDevice>& present) const {
    for (const auto& [n, entry] : entries) {
        if (!entry.problem.empty()) continue;
        // A present device whose name equals that of the device an entry's path finds also counts
        // as named.
        if (entry.path == device.StablePath() || entry.path == device.devicePath) return n;
        const SerialDevice* named = FindSerialDevice(present, entry.path);
        if (named != nullptr && named->name == device.name) return n;
    }
    return 0;
}

std::vector<int> CComDatabase::NumberNewDevices(const std::vector<SerialDevice>& devices,
                                                const std::map<int, std::string>& overrides,
                                                const std::function<bool(int)>& uartAt,
                                                const ComStore& store, std::string* error) {
    std::set<int> reserved;
    std::set<std::string> overridden;  // a --port override numbers its device for this run
    // Each override number is reserved, even when its path finds no present device.
    for (const auto& [n, path] : overrides) {
        reserved.insert(n);
        if (const SerialDevice* d = FindSerialDevice(devices, path)) overridden.insert(d->name);
    }
    // A number the profile could not keep is offered to it again at each look.
    for (auto& numbered : entries) {
        if (!numbered.second.saved) SaveEntry(numbered.second, store, error);
    }
    std::vector<int> given;
    for (const SerialDevice& device : devices) {
        // A device that was numbered earlier in this loop is found by NumberOf, because each new
        // entry is added to entries at once.
        if (IsLegacyUart(device) || overridden.count(device.name) != 0 ||
            NumberOf(device, devices) != 0) {
            continue;
        }
        // Example: with entries at COM3 and COM5 and uartAt(4) true, the scan passes 3, 4 and 5
        // and gives COM6.
        int number = kFirstAssignedCom;
        while (number <= kLastMappedCom && Taken(number, reserved, uartAt)) ++number;
        if (number > kLastMappedCom) {
            Append(error, "no free COM number for " + device.StablePath() +
                              " (COM3 to COM16 are taken; forget an entry in \"Serial ports\")");
            continue;
        }
        ComEntry entry;
        entry.number = number;
        entry.path = device.StablePath();
        SaveEntry(entry, store, error);
        entries[number] = std::move(entry);
        given.push_back(number);
    }
    return given;
}

bool CComDatabase::Renumber(int from, int to, const ComStore& store, std::string* error) {
    auto it = entries.find(from);
    if (it == entries.end()) {
        if (error) *error = Key(from) + " has no entry";
        return false;
    }
    // The check runs before the early return below, so an out-of-range `to` fails even when it
    // equals `from`.
    if (!ValidNumber(to)) {
        if (error) *error = Key(to) + ": expected a port number from 1 to 16";
        return false;
    }
    // Nothing is written when the number does not change.
    if (to == from) return true;
    if (entries.count(to) != 0) {
        if (error) *error = Key(to) + " is taken by " + entries.at(to).path;
        return false;
    }
    ComEntry entry = it->second;
    entry.number = to;
    // Written first: a failure then leaves both the profile and the database as they were.
    if (!store.write || !store.write(Key(to), entry.path)) {
        if (error) *error = Key(to) + ": the profile could not be saved";
        return false;
    }
    entry.saved = true;
    // An entry that was never saved has no line in the profile to remove.
    if (it->second.saved && (!store.remove || !store.remove(Key(from)))) {
        if (error) *error = Key(from) + ": the profile could not be saved";
        entries[to] = entry;
        return false;
    }
    entries.erase(it);
    entries[to] = std::move(entry);
    return true;
}

bool CComDatabase::Forget(int number, const ComStore& store, std::string* error) {
    auto it = entries.find(number);
    if (it == entries.end()) {
        if (error) *error = Key(number) + " has no entry";
        return false;
    }
    // An unsaved entry has no key in the profile, so it is erased without calling remove.
    if (it->second.saved && (!store.remove || !store.remove(Key(number)))) {
        if (error) *error = Key(number) + ": the profile could not be saved";
        return false;
    }
    entries.erase(it);
    return true;
}

const ComEntry* CComDatabase::Entry(int number) const {
    auto it = entries.find(number);
    return it == entries.end() ? nullptr : &it->second;
}

// Each path is cut to 80 characters and its control characters become '?', so every problem stays
// readable on one line.
std::string CComDatabase::Problems() const {
    std::string text;
    for (const auto& [n, entry] : entries) {
        if (entry.problem.empty()) continue;
        std::string shown = entry.path.substr(0, 80);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        Append(&text, std::string("[") + kPortsSection + "] " + Key(n) + "=" + shown + ": " +
                          entry.problem);
    }
    return text;
}

void CComDatabase::ApplyToDeviceMap() const {
    for (const auto& [n, entry] : entries) {
        if (entry.problem.empty()) SetComDevice(n, entry.path, nullptr);
    }
}

bool SetUpComPorts(CComDatabase& database, const ComStore& store,
                   const std::map<int, std::string>& overrides, const DiscoveryOs& os,
                   std::string* error) {
    std::string problems;
    database.Load(store);
    // The map is cleared before the overrides, so no number from an earlier run or rescan
    // survives.
    ClearComDevices();
    std::map<int, std::string> usable;
    for (const auto& [n, path] : overrides) {
        std::string why;
        // An override that SetComDevice rejects is reported and does not reserve its number.
        if (SetComDevice(n, path, &why)) {
            usable[n] = path;
        } else {
            Append(&problems, why);
        }
    }
    const std::vector<SerialDevice> devices = ListSerialDevices(os);
    database.NumberNewDevices(
        devices, usable, [&](int n) { return IsRealUart("ttyS" + std::to_string(n - 1), os); },
        store, &problems);
    database.ApplyToDeviceMap();
    // The command line wins over the profile for this run.
    for (const auto& [n, path] : usable) SetComDevice(n, path, nullptr);
    if (const std::string bad = database.Problems(); !bad.empty()) Append(&problems, bad);
    if (problems.empty()) return true;
    if (error) *error = problems;
    return false;
}

std::string DescribeComPort(int comNumber, const std::string& path,
                            const std::vector<SerialDevice>& present) {
    // Example: for COM3 with a by-id path and no present device, the result is "COM3: <path>
    // (absent)".
    std::string text = Key(comNumber) + ": " + path;
    const SerialDevice* device = FindSerialDevice(present, path);
    if (device == nullptr) {
        // A by-id name only exists while its device does.
        if (path.find("/serial/by-id/") != std::string::npos) text += " (absent)";
        return text;
    }
    const std::string description = device->Description();
    if (!description.empty()) text += " (" + description + ")";
    return text;
}

std::vector<ComPortRow> ListComPorts(const CComDatabase& database,
                                     const std::vector<SerialDevice>& present,
                                     const DiscoveryOs& os) {
    std::vector<ComPortRow> rows;
    std::set<std::string> numbered;
    for (int n = kFirstMappedCom; n <= kLastMappedCom; ++n) {
        ComPortRow row;
        row.number = n;
        row.path = ComDevicePath(n);
        const ComEntry* entry = database.Entry(n);
        row.inDatabase = entry != nullptr;
        row.saved = entry != nullptr && entry->saved;
        const std::string legacy = "ttyS" + std::to_string(n - 1);
        // A number counts as mapped when the device map opens something other than the default
        // /dev/ttyS<n-1>.
        const bool mapped = row.path != "/dev/" + legacy;
        // A number is listed only if it has an entry, is mapped, or has a real UART at its default
        // path.
        if (!row.inDatabase && !mapped && !IsRealUart(legacy, os)) continue;
        if (const SerialDevice* d = FindSerialDevice(present, row.path)) {
            row.present = true;
            row.device = *d;
            // The names of listed devices keep them out of the unnumbered rows that follow.
            numbered.insert(d->name);
        } else if (!mapped) {
            // The default /dev/ttyS<n-1> of the running system, outside a fake tree.
            for (const SerialDevice& d : present) {
                if (d.name == legacy) {
                    row.present = true;
                    row.device = d;
                    numbered.insert(d.name);
                }
            }
        }
        rows.push_back(std::move(row));
    }
    // Each present device that no row matched is listed with number 0 and its stable path.
    for (const SerialDevice& d : present) {
        if (numbered.count(d.name) != 0) continue;
        ComPortRow row;
        row.path = d.StablePath();
        row.present = true;
        row.device = d;
        rows.push_back(std::move(row));
    }
    return rows;
}
