/*
 * Joins the numbered files of a segmented recording into one recording. SegmentSiblings finds a
 * set's files from any one path. OrderSegmentSet opens each file for its settings, requires them
 * to match the first path's, orders the parts by first sample, refuses overlaps and marks gaps.
 * SegmentSetGaps turns those marks into positions in the joined samples. OpenSegmentSetSource
 * wraps the ordered parts in a CSegmentSetSource that reads them as one CSampleSource, with one
 * part open at a time as reads and seeks cross part boundaries.
 */
#include "files/segment_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "files/sample_source.h"
#include "files/sound_file.h"

namespace fs = std::filesystem;

namespace {

// A path's text as UTF-8, as the rest of the program keeps names.
std::string Utf8(const fs::path& p) {
    // u8string yields char8_t text; it is copied byte by byte into a plain std::string.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

bool OrderSegmentSet(const std::vector<std::string>& paths, std::vector<SegmentPart>* parts,
                     std::string* error) {
    parts->clear();
    for (const std::string& path : paths) {
        // Each part is opened only for its Info and is closed when source leaves scope at the end
        // of the iteration.
        std::unique_ptr<CSampleSource> source = OpenSampleSource(path, error);
        if (!source) return false;
        const SoundInfo& info = source->Info();
        SegmentPart p;
        p.path = path;
        p.segment = info.settings.segment;
        p.firstSample = info.settings.firstSample;
        p.frames = info.frames;
        p.sampleRate = info.sampleRate;
        p.channel = info.settings.channel;
        p.bits = info.settings.bits;
        p.gapBefore = info.settings.gapBefore;
        if (!parts->empty()) {
            const SegmentPart& a = parts->front();
            // The first path given is the reference, before any sorting.
            if (p.sampleRate != a.sampleRate || p.channel != a.channel || p.bits != a.bits) {
                *error = path + ": recorded with other settings than " + a.path +
                         " (rate, channel or resolution)";
                return false;
            }
        }
        parts->push_back(p);
    }
    // Numbered parts go by their first samples; a set with a file that has no
    // number keeps the order given.
    const bool numbered = std::all_of(parts->begin(), parts->end(),
                                      [](const SegmentPart& p) { return p.segment > 0; });
    if (numbered) {
        // stable_sort keeps the given order among parts with the same first sample.
        std::stable_sort(parts->begin(), parts->end(),
                         [](const SegmentPart& x, const SegmentPart& y) {
                             return x.firstSample < y.firstSample;
                         });
    }
    long long next = 0;
    for (size_t k = 0; k < parts->size(); ++k) {
        SegmentPart& p = (*parts)[k];
        // Parts without a number, or every part when any lacks one, follow straight after the
        // previous part; the first starts at 0.
        if (p.segment == 0 || !numbered) p.firstSample = k == 0 ? 0 : next;
        // Overlap: a first part of 1000 frames at 0, followed by one starting at 900, is refused.
        if (k > 0 && p.firstSample < next) {
            *error = p.path + ": holds samples of " + (*parts)[k - 1].path + " again";
            return false;
        }
        // A part starting at 1200 after one ending at 1000 is marked; a gap flag read from the
        // file stays set.
        if (k > 0 && p.firstSample != next) p.gapBefore = true;
        if (k == 0) p.gapBefore = false;
        next = p.firstSample + p.frames;
    }
    return true;
}

std::vector<std::string> SegmentSiblings(const std::string& path) {
    const fs::path p = fs::u8path(path);
    const std::string ext = Utf8(p.extension());
    std::string stem = Utf8(p.stem());
    // NAME-nnnn: the set's name is NAME.
    const size_t dash = stem.rfind('-');
    // Only a dash with at least four digits after it ends in a set number: "run-0003" gives "run",
    // while "run-12" stays whole.
    if (dash != std::string::npos && stem.size() - dash - 1 >= 4 &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        stem.resize(dash);
    }
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::map<long long, std::string> numbered;
    std::string plain;
    std::error_code ec;
    // An error while listing ends the scan quietly; when nothing matched, the set falls back to
    // path itself.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& f = it->path();
        if (Utf8(f.extension()) != ext) continue;
        const std::string s = Utf8(f.stem());
        // Siblings are named as path was: with its directory when it had one, bare file names
        // otherwise.
        const std::string child = p.has_parent_path() ? Utf8(f) : Utf8(f.filename());
        if (s == stem) {
            plain = child;
            continue;
        }
        // The stem plus a dash and at least four digits.
        if (s.size() < stem.size() + 5 || s.compare(0, stem.size(), stem) != 0 ||
            s[stem.size()] != '-') {
            continue;
        }
        const std::string digits = s.substr(stem.size() + 1);
        // At most nine digits, so std::stoll cannot overflow; "-0003" and "-003" share key 3, and
        // the one listed last wins.
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
                return std::isdigit(c) != 0;
            })) {
            continue;
        }
        numbered[std::stoll(digits)] = child;
    }
    std::vector<std::string> set;
    // The unnumbered file comes first, then numbered ones in ascending order.
    if (!plain.empty()) set.push_back(plain);
    for (const auto& [n, f] : numbered) set.push_back(f);
    if (set.empty()) set.push_back(path);
    return set;
}

std::vector<long long> SegmentSetGaps(const std::vector<SegmentPart>& parts) {
    std::vector<long long> gaps;
    long long at = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        // A gap sits at the joined start of its part: parts of 1000 and 500 frames, the second
        // marked, give 1000.
        if (k > 0 && parts[k].gapBefore) gaps.push_back(at);
        at += parts[k].frames;
    }
    return gaps;
}

namespace {

class CSegmentSetSource final : public CSampleSource {
  public:
    // starts_ holds each part's first sample in the joined count: frames 1000 and 500 give starts
    // 0 and 1000, total 1500.
    explicit CSegmentSetSource(std::vector<SegmentPart> parts) : parts_(std::move(parts)) {
        long long at = 0;
        for (const SegmentPart& p : parts_) {
            starts_.push_back(at);
            at += p.frames;
        }
        total_ = at;
    }

    bool Begin(std::string* error) {
        if (!OpenPart(0, error)) return false;
        // Rate and settings come from the first part; the frame count is the whole set's.
        info_ = current_->Info();
        info_.frames = total_;
        info_.claimed = -1;
        return true;
    }

    const SoundInfo& Info() const override { return info_; }

    long long ReadVolts(double* volts, long long count, std::string* error) override {
        return ReadOn(count, error, [&](long long done, long long want, std::string* why) {
            return current_->ReadVolts(volts + done, want, why);
        });
    }
    long long ReadCounts(int* counts, long long count, std::string* error) override {
        return ReadOn(count, error, [&](long long done, long long want, std::string* why) {
            return current_->ReadCounts(counts + done, want, why);
        });
    }

    bool Seek(long long frame, std::string* error) override {
        if (frame < 0 || frame > total_) {
            if (error != nullptr) *error = info_.path + ": no sample " + std::to_string(frame);
            return false;
        }
        size_t k = 0;
        while (k + 1 < parts_.size() && frame >= starts_[k + 1]) ++k;
        // The part that is open is kept when the target lies within it.
        if ((k != part_ || !current_) && !OpenPart(k, error)) return false;
        return current_->Seek(frame - starts_[k], error);
    }

  private:
    bool OpenPart(size_t k, std::string* error) {
        // Reset first, so only one part is open; if the open fails, current_ stays null, reads
        // stop and a Seek reopens a part.
        current_.reset();
        std::unique_ptr<CSampleSource> s = OpenSampleSource(parts_[k].path, error);
        if (!s) return false;
        current_ = std::move(s);
        part_ = k;
        return true;
    }

    // Reads from the part open and on into the next ones until count or the end.
    template <class Read>
    long long ReadOn(long long count, std::string* error, Read read) {
        long long done = 0;
        while (done < count && current_) {
            const long long got = read(done, count - done, error);
            if (got < 0) return -1;
            done += got;
            // A read of 0 means this part has ended, so the loop goes on in the next part from its
            // first sample.
            if (got == 0) {
                // This part is at its end: the next one, from its start.
                if (part_ + 1 >= parts_.size()) break;
                if (!OpenPart(part_ + 1, error)) return -1;
            }
        }
        return done;
    }

    std::vector<SegmentPart> parts_;
    std::vector<long long> starts_;
    long long total_ = 0;
    size_t part_ = 0;
    std::unique_ptr<CSampleSource> current_;
    SoundInfo info_;
};

}  // namespace

std::unique_ptr<CSampleSource> OpenSegmentSetSource(const std::vector<std::string>& paths,
                                                    std::string* error) {
    // A single path skips ordering and keeps its own Info.
    if (paths.size() == 1) return OpenSampleSource(paths.front(), error);
    std::vector<SegmentPart> parts;
    if (paths.empty()) {
        *error = "no recording";
        return nullptr;
    }
    if (!OrderSegmentSet(paths, &parts, error)) return nullptr;
    auto source = std::make_unique<CSegmentSetSource>(std::move(parts));
    // The first part is opened here, so a set whose first file cannot be opened fails at once.
    if (!source->Begin(error)) return nullptr;
    return source;
}
