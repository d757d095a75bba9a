// Every writer over every kind of target: the atomic writer, the growing file
// and the stream recorder (behind --save-raw and the spectrogram's "Record…")
// follow one policy, so none of them replaces a device, a FIFO or a link.
#include "files/output_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/atomic_file.h"
#include "files/growing_file.h"
#include "files/stream_file.h"
#include "measurement/stream_recorder.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Header for the stream recorder: 1800 Hz, 256 samples, no overlap, so the hop equals the sample
// count.
StreamFileHeader Header() {
    StreamFileHeader h;
    h.format.rateSelection = 0;
    h.format.sampleRate = 1800;
    h.format.sampleCount = 256;
    h.format.resolution = 0;
    h.format.channel = 1;
    h.format.overlap = 0;
    h.format.hop = 256;
    h.start = "2026-12-13T12:00:00.000Z";
    return h;
}

// One writer: puts data at path; true with what the target should then hold.
struct Writer {
    const char* name;
    std::function<bool(const std::string& path, const std::string& data, std::string* error)> write;
    bool headed;  // the recorder puts its header before the data
};

// The static list is built once and shared by every test, so each test runs the same three writers
// in the same order.
const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"atomic",
         [](const std::string& p, const std::string& d, std::string* e) {
             return WriteFileAtomically(p, d, e);
         },
         false},
        {"growing",
         [](const std::string& p, const std::string& d, std::string* e) {
             CGrowingFile f;
             if (!f.Open(p, e)) return false;
             // The growing file gets the data in two appends: 1502 bytes, then 1502 more for the
             // 3004-byte data.
             f.Append(d.data(), d.size() / 2);
             f.Append(d.data() + d.size() / 2, d.size() - d.size() / 2);
             return f.Finish(e);
         },
         false},
        {"recorder",
         [](const std::string& p, const std::string& d, std::string* e) {
             CStreamRecorder r;
             if (!r.Open(p, Header(), e)) return false;
             // The recorder is handed the data as stream bytes in one call, then finished as
             // stopped.
             r.OnStreamBytes(reinterpret_cast<const unsigned char*>(d.data()),
                             static_cast<int>(d.size()));
             return r.Finish(StreamEnd::Stopped, e);
         },
         true},
    };
    return writers;
}

class OutputPolicy : public ::testing::Test {
  protected:
    // Each test works in a fresh directory from mkdtemp, removed with everything in it afterwards;
    // remove_all's error is ignored.
    void SetUp() override {
        char name[] = "/tmp/pelkor-policy-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Sorted file names in the directory, used to prove that no temporary file or extra node is
    // left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
    // 3000 'a's then "\nend\n", longer than one small buffer; tests look for "\nend\n" to see that
    // the tail arrived.
    const std::string data = std::string(3000, 'a') + "\nend\n";
};

TEST_F(OutputPolicy, RegularFilesAreReplacedKeepingTheirRightsAndNewOnesGetTheUsualOnes) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const fs::path old = dir / "old.txt", fresh = dir / "new.txt";
        // An existing file with rights 0640 and other contents, and a name that does not exist
        // yet, are both written by each writer.
        std::ofstream(old) << "before";
        ASSERT_EQ(chmod(old.c_str(), 0640), 0);
        std::string error;
        ASSERT_TRUE(w.write(old, data, &error)) << error;
        ASSERT_TRUE(w.write(fresh, data, &error)) << error;
        const std::string got = ReadAll(old);
        // Only the tail is compared, because the recorder's header comes before the data.
        EXPECT_EQ(got.substr(got.size() - data.size()), data);
        if (w.headed) {
            // rfind with position 0 only matches at the start, so this checks that the file begins
            // with the recorder's header.
            EXPECT_EQ(got.rfind("pelkor-raw 1 stream=1", 0), 0u);
        }
        struct stat st {};
        ASSERT_EQ(stat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // umask can only be read by setting it, so it is set and at once put back; a new file
        // should get 0666 without the mask's bits, e.g. 0644 under 022.
        const mode_t mask = umask(022);
        umask(mask);
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"new.txt", "old.txt"}));  // no temporary
        fs::remove(old);
        fs::remove(fresh);
    }
}

TEST_F(OutputPolicy, ALinkIsFollowedAndStays) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        // A link to a file, a relative link to a link, and a link to nowhere yet.
        fs::create_directory(dir / "real");
        std::ofstream(dir / "real" / "file.txt") << "before";
        fs::create_symlink(dir / "real" / "file.txt", dir / "link.txt");
        fs::create_symlink("link.txt", dir / "chain.txt");
        fs::create_symlink("real/later.txt", dir / "dangling.txt");
        std::string error;
        // Writing through the chain must land in real/file.txt, and writing through the dangling
        // link must create real/later.txt, with every link still a link afterwards.
        ASSERT_TRUE(w.write((dir / "chain.txt").string(), data, &error)) << error;
        ASSERT_TRUE(w.write((dir / "dangling.txt").string(), data, &error)) << error;
        for (const char* link : {"link.txt", "chain.txt", "dangling.txt"}) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        }
        EXPECT_NE(ReadAll(dir / "real" / "file.txt").find("\nend\n"), std::string::npos);
        EXPECT_NE(ReadAll(dir / "real" / "later.txt").find("\nend\n"), std::string::npos);
        // Everything is removed so the next writer starts from the same three links.
        fs::remove_all(dir / "real");
        for (const char* link : {"link.txt", "chain.txt", "dangling.txt"}) fs::remove(dir / link);
    }
}

TEST_F(OutputPolicy, AFifoIsWrittenToItsReaderAndStays) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const fs::path fifo = dir / "out.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        // The reader thread's open blocks until a writer opens the FIFO, then reads until the
        // writer closes; the writer is run on this thread meanwhile.
        std::thread reader([&] {
            const int fd = open(fifo.c_str(), O_RDONLY);
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                received.append(buffer, static_cast<size_t>(n));
            }
            close(fd);
        });
        std::string error;
        const bool written = w.write(fifo, data, &error);
        reader.join();
        EXPECT_TRUE(written) << error;
        // The recorder's header may come first, so the received bytes must be at least the data
        // and end with it.
        ASSERT_GE(received.size(), data.size());
        EXPECT_EQ(received.substr(received.size() - data.size()), data);
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // The FIFO stays the only entry: no temporary file was made next to it and no rename
        // replaced it.
        EXPECT_EQ(Entries(), std::vector<std::string>{"out.fifo"});
        fs::remove(fifo);
    }
}

// A device node made here when running as root (a copy of /dev/null), else
// /dev/null itself; both must stay character devices.
// A FIFO made where the output was going while it was written: its reader
// would wait for ever on a node the rename took away. It stays; what was
// written is kept under its temporary name, which the error names.
TEST_F(OutputPolicy, AFifoMadeAtTheOutputMidRunIsNeverReplaced) {
    // Each case runs one writer with a hook called after the data is written and before Finish.
    struct Case {
        const char* name;
        std::function<bool(const std::string& path, std::function<void()> midway,
                           std::string* error)>
            run;
    };
    const Case cases[] = {
        {"growing",
         [&](const std::string& p, std::function<void()> midway, std::string* e) {
             CGrowingFile f;
             if (!f.Open(p, e)) return false;
             f.Append(data.data(), data.size());
             midway();
             return f.Finish(e);
         }},
        {"recorder",
         [&](const std::string& p, std::function<void()> midway, std::string* e) {
             CStreamRecorder r;
             if (!r.Open(p, Header(), e)) return false;
             r.OnStreamBytes(reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size()));
             midway();
             return r.Finish(StreamEnd::Stopped, e);
         }},
    };
    // Only the growing file and the recorder are run here; the atomic writer takes no hook.
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.name) + ".out");
        std::string error;
        // The hook makes a FIFO at the output path while the writer's data sits in its temporary
        // file, so Finish must fail instead of renaming over it.
        EXPECT_FALSE(c.run(
            path.string(), [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, &error))
            << c.name;
        EXPECT_TRUE(fs::is_fifo(path)) << c.name;
        EXPECT_NE(error.find("cannot replace " + path.string() + ": a FIFO was made there"),
                  std::string::npos)
            << error;
        // The error ends with " is in " and the temporary path; the 7 skipped characters are that
        // phrase, and the path it leaves must still hold the data.
        const size_t in = error.rfind(" is in ");
        ASSERT_NE(in, std::string::npos) << error;
        const std::string kept = error.substr(in + 7);
        EXPECT_NE(ReadAll(kept).find(data), std::string::npos) << c.name;
        fs::remove(kept);
        fs::remove(path);
    }
}

TEST_F(OutputPolicy, ACharacterDeviceIsWrittenInPlaceAndStays) {
    fs::path device = "/dev/null";
    // As root a character device with /dev/null's numbers 1,3 is made in the test folder; without
    // root, or if mknod fails, /dev/null itself is written.
    if (geteuid() == 0 && mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        device = dir / "null";
    }
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        std::string error;
        EXPECT_TRUE(w.write(device, data, &error)) << error;
        struct stat st {};
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // Still the same device afterwards: it was written in place, not replaced by a regular
        // file.
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    // A device that refuses the bytes is a failure, said with its reason.
    if (access("/dev/full", W_OK) == 0) {
        for (const Writer& w : Writers()) {
            std::string error;
            EXPECT_FALSE(w.write("/dev/full", data, &error)) << w.name;
            EXPECT_NE(error.find("/dev/full: No space left on device"), std::string::npos) << error;
        }
    }
}

TEST_F(OutputPolicy, FoldersSocketsBlockDevicesAndReadOnlyFilesAreRefusedUpFront) {
    fs::create_directory(dir / "folder");
    const fs::path socketPath = dir / "sock";
    // A bound Unix socket leaves a socket node at socketPath for the writers to meet.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::ofstream(dir / "locked.txt") << "keep";
    ASSERT_EQ(chmod((dir / "locked.txt").c_str(), 0444), 0);
    std::vector<std::pair<fs::path, std::string>> refused = {{dir / "folder", "Is a directory"},
                                                             {socketPath, "socket"}};
    // Root ignores file permissions, so the read-only file is only expected to be refused for
    // other users.
    if (geteuid() != 0) refused.push_back({dir / "locked.txt", "Permission denied"});
    // A block device is made here as root; otherwise the first existing one among common names is
    // used, and if none exists the case is left out.
    if (geteuid() == 0 && mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) {
        refused.push_back({dir / "block", "block device"});
    } else {
        for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
            struct stat st {};
            if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
                refused.push_back({candidate, "block device"});
                break;
            }
        }
    }
    // The listing taken before any write lets the end of the test show that nothing was created or
    // replaced.
    const auto before = Entries();
    for (const Writer& w : Writers()) {
        for (const auto& [path, reason] : refused) {
            std::string error;
            EXPECT_FALSE(w.write(path, data, &error)) << w.name << " " << path;
            EXPECT_NE(error.find("cannot write " + path.string() + ": "), std::string::npos)
                << error;
            EXPECT_NE(error.find(reason), std::string::npos) << error;
            // PlanOutput and CheckOutputPath must refuse the same paths on their own, before any
            // writer is involved.
            OutputPlan plan;
            EXPECT_FALSE(PlanOutput(path, &plan, &error)) << path;
            EXPECT_FALSE(CheckOutputPath(path, &error)) << path;
        }
    }
    close(sock);
    EXPECT_EQ(Entries(), before);  // nothing created, nothing replaced
    EXPECT_EQ(ReadAll(dir / "locked.txt"), "keep");
}

// The temporary name is cut to fit: a name at the folder's limit is written.
TEST_F(OutputPolicy, ANameAtTheLimitIsNotPushedOverItByTheTemporary) {
    // The folder's longest file name; with "nnnn…" of limit minus 4 and ".txt", the name is
    // exactly at the limit, e.g. 251 n's for 255.
    const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 10);
    const std::string name(static_cast<size_t>(limit) - 4, 'n');
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        std::string error;
        ASSERT_TRUE(w.write(dir / (name + ".txt"), data, &error)) << error;
        EXPECT_EQ(Entries(), std::vector<std::string>{name + ".txt"});
        // The temporary name the writers would use for that output must also fit within the limit.
        const std::string pattern = TemporaryPattern((dir / (name + ".txt")).string());
        EXPECT_LE(fs::path(pattern).filename().string().size(), static_cast<size_t>(limit));
        fs::remove(dir / (name + ".txt"));
    }
}

// A disk that fills (a file-size limit stands in for it): the failure is said
// once, and the recording is put in place with its header finished: the
// samples written whole, how the stream ended, flagged incomplete.
TEST_F(OutputPolicy, AFullDiskLeavesARecordingWithAFinishedHeader) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // SIGXFSZ is ignored so a write past the file-size limit fails with EFBIG instead of killing
    // the test process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = before;
    // 64 KiB against 100 writes of 1000 bytes, so the limit is reached partway through the stream.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const fs::path raw = dir / "full.raw";
    CStreamRecorder recorder;
    std::string error;
    const bool opened = recorder.Open(raw, Header(), &error);
    const std::vector<unsigned char> chunk(1000, 0x55);
    // If Open failed nothing is written; the ASSERT on opened comes later so the limit and handler
    // are put back first.
    for (int k = 0; opened && k < 100; ++k) recorder.OnStreamBytes(chunk.data(), 1000);
    const bool failed = recorder.Failed();
    const bool finished = recorder.Finish(StreamEnd::Stopped, &error);
    // The limit and signal handler are restored before any ASSERT can leave the test early.
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(failed);
    EXPECT_FALSE(finished);
    EXPECT_NE(error.find("flagged incomplete"), std::string::npos) << error;
    EXPECT_NE(error.find(raw.string()), std::string::npos) << error;
    const std::string file = ReadAll(raw);
    StreamFileHeader header;
    std::string why;
    // The header is parsed from the file's start, up to one byte short of kStreamHeaderLength.
    ASSERT_TRUE(ParseStreamHeader(file.substr(0, kStreamHeaderLength - 1), &header, &why)) << why;
    EXPECT_FALSE(header.complete);
    EXPECT_EQ(header.end, "stopped");
    EXPECT_EQ(header.bytes, recorder.Bytes());
    EXPECT_GT(header.bytes, 0);
    // Only writes that went in whole are counted; a partly written 1000-byte chunk adds nothing.
    EXPECT_EQ(header.bytes % 1000, 0);  // whole writes only
    // The file holds exactly the header and the counted bytes, so a torn tail is not kept.
    EXPECT_EQ(static_cast<long long>(file.size()), kStreamHeaderLength + header.bytes);
    EXPECT_EQ(Entries(), std::vector<std::string>{"full.raw"});
}

}  // namespace
