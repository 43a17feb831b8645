// A realistic successful run on the in-memory DOS, for the fault sweep and the
// power-cut test: a directory file over two read blocks, old entries to
// drop, a files list, the glyph turning, and what the new directory must be.
// It also says to which step each platform call of that run belongs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"

namespace queldar::sweep {

using board::kConfigPath;
using board::kDirectoryPath;
using board::kListPath;
using board::kTempPath;
inline const std::string kListName = "ALLFILES.ZIP";
inline const std::string kSuffix = " [auto]";
inline const std::string kDescription = "Complete list of all files on this board, zipped";
inline const std::string kLeadText = "Files list of the board";
inline constexpr std::int32_t kListSize = 48213;
inline constexpr std::size_t kLineWidth = 60;
inline constexpr std::size_t kBlock = channels::kBlockSize;
inline constexpr std::size_t kReadBlock = channels::kReadBlockSize;

// What the copy pass does with a directory line.
enum class Role { Current, Following };

struct DirectoryLine {
  std::string text;
  Role role = Role::Current;
  bool kept = true;
  int writeStep = 0;  // the step that writes it, when kept
  // Kept lines that lie whole in a read block with the lines they go with
  // are written in runs, as many at once as lie together: this one's run,
  // or -1 when the line is written alone.
  int run = -1;
};

// A piece of the temporary file as one write call of the program hands it
// over, with the step of that call and the run it is written in (-1: alone).
struct Piece {
  std::string bytes;
  int step;
  int run = -1;
};

inline std::string padded(std::string text, std::size_t width = kLineWidth) {
  text.resize(width, ' ');
  return text;
}

inline bool startsWith(const std::string& line, const std::string& prefix) {
  return !prefix.empty() && line.compare(0, prefix.size(), prefix) == 0;
}

inline bool twoBlank(const std::string& line) {
  return line.size() >= 2 && line[0] == ' ' && line[1] == ' ';
}

class Scene {
 public:
  // `headerWidth` sets the width of the first line, and so where the read
  // blocks of the directory file and the blocks of the temporary file end.
  // With `entryStep` (380 or 390), two lines near the end are widened so
  // that the buffer of the temporary file is full when that step of the new
  // entry begins: its first byte writes out a block.
  Scene(bool leadMode, std::size_t headerWidth, int entryStep = 0) : leadMode_(leadMode) {
    std::vector<std::string> texts;
    texts.push_back(padded("Corvane's board, all areas", headerWidth));
    char buffer[96];
    // The old uploads, lead lines and entries in turn, fill the first read
    // block and a little more.
    for (int i = 1; texts.size() * (kLineWidth + 2) < kReadBlock + 2000; ++i) {
      texts.push_back(padded("  Old upload " + std::to_string(i) + "  ."));
      std::snprintf(buffer, sizeof buffer, "OLD%05d.ZIP  %7d  01-%02d-92  Old upload", i, 100 + i,
                    i % 28 + 1);
      texts.push_back(padded(buffer));
    }
    for (int i = 1; i <= 320; ++i) {
      if (i % 12 == 1)
        texts.push_back(padded("  Area " + std::to_string(i / 12 + 1) + " uploads  ."));
      if (i == 97) {
        // The old entry, with its lead line before it.
        texts.push_back(padded("  Files list of the board  ."));
        texts.push_back(padded("ALLFILES.ZIP    40077  03-01-93  Complete list of all files"));
      }
      if (i == 150) texts.push_back(padded("ALLFILES"));  // shorter than the name: kept
      if (i == 151) texts.push_back(padded("allfiles.zip   40011  02-01-93  other case: kept"));
      if (i == 233)
        texts.push_back(padded("ALLFILES.ZIPOLD  1234  01-01-93  same beginning: dropped"));
      std::snprintf(buffer, sizeof buffer, "FILE%04d.ZIP  %7d  03-%02d-93  Upload number %d", i,
                    1000 + i * 37, i % 28 + 1, i);
      texts.push_back(padded(buffer));
    }
    layOut(texts);
    if (entryStep != 0) {
      // Bytes added before the entry fill the buffer by as many; the last
      // line, which sizes the entry, stays as it is.
      std::size_t widen = (kBlock - heldBefore(entryStep)) % kBlock;
      for (std::size_t back : {2u, 3u}) {
        const std::size_t extra = std::min<std::size_t>(widen, 256);
        texts[texts.size() - back].append(extra, '.');
        widen -= extra;
      }
      layOut(texts);
    }
    config_ = "C:\\LISTS\r\n" + kListName + "\r\n" + kDirectoryPath + "\r\n" + kSuffix + "\r\n" +
              kDescription + "\r\n" + (leadMode ? kLeadText : "NONE") + "\r\n";
  }

 private:
  // Makes roles, fates, steps and runs by the copy rules, and the file.
  void layOut(const std::vector<std::string>& texts) {
    lines_.clear();
    directory_.clear();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      DirectoryLine line{texts[i]};
      if (!leadMode_) {
        line.kept = !startsWith(line.text, kListName);
        line.writeStep = 340;
        lines_.push_back(line);
        continue;
      }
      if (twoBlank(line.text) && i + 1 < texts.size()) {
        DirectoryLine following{texts[i + 1], Role::Following};
        line.kept = following.kept = !startsWith(following.text, kListName);
        line.writeStep = following.writeStep = 360;
        lines_.push_back(line);
        lines_.push_back(following);
        ++i;
        continue;
      }
      line.kept = !startsWith(line.text, kListName);
      line.writeStep = 365;
      lines_.push_back(line);
    }
    for (const DirectoryLine& line : lines_) directory_ += line.text + "\r\n";
    // Runs: kept units whose lines lie whole in one read block, one after
    // another there; a unit left out, a unit a block edge cuts, and the
    // block's end end a run.
    int run = -1;
    bool open = false;
    std::size_t offset = 0, openBlock = 0;
    for (std::size_t i = 0; i < lines_.size();) {
      const std::size_t count =
          i + 1 < lines_.size() && lines_[i + 1].role == Role::Following ? 2 : 1;
      std::size_t end = offset;
      for (std::size_t k = i; k < i + count; ++k) end += lines_[k].text.size() + 2;
      const std::size_t block = offset / kReadBlock;
      const bool inPlace = (end - 1) / kReadBlock == block;
      if (lines_[i].kept && inPlace) {
        if (!open || block != openBlock) ++run;
        open = true;
        openBlock = block;
        for (std::size_t k = i; k < i + count; ++k) lines_[k].run = run;
      } else {
        open = false;
      }
      offset = end;
      i += count;
    }
  }

 public:
  bool leadMode() const { return leadMode_; }
  const std::string& directory() const { return directory_; }
  const std::vector<DirectoryLine>& lines() const { return lines_; }

  // An earlier run that failed leaves its temporary file behind.
  static std::string leftoverTemporary() { return std::string(3000, 'L') + "\r\n"; }

  void install(fake::FakeDos& dos, bool leftoverTemp = false) const {
    if (leftoverTemp) dos.addFile(kTempPath, leftoverTemporary());
    dos.addFile(kConfigPath, config_);
    dos.addFile(kListPath, std::string(static_cast<std::size_t>(kListSize), 'z'));
    dos.addFile(kDirectoryPath, directory_);
  }

  // How many times the glyph turns: once for every 25 lines counted.
  int glyphTurns() const {
    int counter = 0, turns = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (!lines_[i].kept || lines_[i].role == Role::Following) continue;
      counter += lines_[i].writeStep == 360 ? 2 : 1;
      if (counter >= 25) ++turns, counter = 0;
    }
    return turns;
  }

  // The reference length: the length of the last line read at the loop head.
  std::size_t referenceLength() const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->role == Role::Current) return it->text.size();
    return 0;
  }

  // Everything the program writes to the temporary file, piece by piece.
  std::vector<Piece> pieces(std::int32_t size) const {
    std::vector<Piece> out;
    for (const DirectoryLine& line : lines_)
      if (line.kept) out.push_back({line.text + "\r\n", line.writeStep, line.run});
    const std::size_t l = referenceLength();
    if (leadMode_) {
      std::string lead = kLeadText;
      lead.resize(l - 5, ' ');
      out.push_back({"  " + lead + "  .\r\n", 380});
    }
    out.push_back({kListName, 380});
    out.push_back({std::string(14 - kListName.size(), ' '), 380});
    std::string sizeText = " " + std::to_string(size);
    out.push_back({std::string(7 - sizeText.size(), ' ') + sizeText + "  ", 390});
    out.push_back({"04-07-93", 390});
    out.push_back({"  ", 390});
    std::string description = kDescription;
    description.resize(l - 36, ' ');
    out.push_back({description, 390});
    out.push_back({kSuffix + "\r\n", 390});
    return out;
  }

  std::string newDirectory(std::int32_t size) const {
    std::string out;
    for (const Piece& piece : pieces(size)) out += piece.bytes;
    return out;
  }

  // The steps of the platform writes to the temporary file, in order, each
  // the step of the write call that would write out the first of the
  // 512-byte blocks it holds: the call of the byte after the block, the
  // first write after a write of no bytes that cuts the file. A piece
  // written alone writes out a block when its byte meets a full buffer; a
  // run writes the blocks its calls would write out in at most two writes,
  // the one the buffer holds the start of and the rest; the close writes
  // out what is left.
  std::vector<int> writeSteps() const { return writeModel(0).steps; }

 private:
  struct WriteModel {
    std::vector<int> steps;
    std::size_t heldBefore = 0;  // bytes held as the first piece of the step asked for begins
  };
  WriteModel writeModel(int step) const {
    WriteModel model;
    bool cut = false, seen = false;
    auto writeOut = [&](int step) {
      if (!cut) model.steps.push_back(step);
      cut = true;
      model.steps.push_back(step);
    };
    const std::vector<Piece> all = pieces(kListSize);
    std::size_t held = 0;
    for (std::size_t i = 0; i < all.size();) {
      if (all[i].run < 0) {
        if (all[i].step == step && !seen) model.heldBefore = held, seen = true;
        for (std::size_t b = 0; b < all[i].bytes.size(); ++b, ++held) {
          if (held == kBlock) writeOut(all[i].step), held = 0;
        }
        ++i;
        continue;
      }
      std::size_t end = i, size = 0;
      for (; end < all.size() && all[end].run == all[i].run; ++end) size += all[end].bytes.size();
      // The step of the piece of the run that holds its byte `at`.
      auto stepAt = [&](std::size_t at) {
        std::size_t k = i;
        for (std::size_t start = 0; at >= start + all[k].bytes.size(); ++k)
          start += all[k].bytes.size();
        return all[k].step;
      };
      if (held + size > kBlock) {
        const std::size_t last = (held + size - 1) % kBlock + 1;
        const std::size_t from = held > 0 ? kBlock - held : 0;
        if (held > 0) writeOut(stepAt(from));
        if (size - last > from) writeOut(stepAt(from + kBlock));
        held = last;
      } else {
        held += size;
      }
      i = end;
    }
    writeOut(450);
    return model;
  }
  std::size_t heldBefore(int step) const { return writeModel(step).heldBefore; }

 public:
  // The steps of the platform reads of the directory file, in order. Each
  // block is read by the operation that first needs one of its bytes: the
  // end test before a current line, or the reading of the line the byte is
  // in; the last read finds no bytes.
  std::vector<int> readSteps() const {
    std::vector<std::size_t> offsets;
    for (std::size_t o = 0; o <= directory_.size(); o += kReadBlock) offsets.push_back(o);
    if (directory_.size() % kReadBlock != 0) offsets.push_back(directory_.size());
    std::vector<int> steps;
    for (const std::size_t o : offsets) {
      std::size_t start = 0;
      std::optional<int> step;
      for (const DirectoryLine& line : lines_) {
        const std::size_t end = start + line.text.size() + 2;
        if (o >= start && o < end) {
          // A following line is read with no end test before it.
          step = line.role == Role::Following ? 350 : 335;
          break;
        }
        start = end;
      }
      steps.push_back(step.value_or(335));  // past the last line: the end test
    }
    return steps;
  }

 private:
  bool leadMode_;
  std::vector<DirectoryLine> lines_;
  std::string directory_;
  std::string config_;
};

// The step each call of a run on the scene belongs to, from what it touches:
// its path, or the file its handle was opened on, and its place among the
// reads and writes of that file.
inline std::vector<int> stepsOfCalls(const Scene& scene, const std::vector<fake::Call>& calls,
                                     std::string* mismatch) {
  std::vector<int> steps(calls.size(), 0);
  std::map<platform::FileHandle, std::string> fileOf;
  const std::vector<int> reads = scene.readSteps();
  const std::vector<int> writes = scene.writeSteps();
  std::size_t readIndex = 0, writeIndex = 0;
  // Up to the close of the configuration file everything is step 50; from
  // there to the opening of the files list, step 100 prepares the temporary
  // file; after that each call belongs to the file it touches.
  int phase = 50;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const fake::Call& call = calls[i];
    const std::string file = fileOf.contains(call.handle) ? fileOf[call.handle] : "";
    const bool opens = call.kind == fake::CallKind::Open || call.kind == fake::CallKind::Create;
    if (opens && !call.failed) fileOf[call.handle] = call.path;
    if (phase == 100 && opens && call.path == kListPath) phase = 320;
    if (phase == 50) {
      steps[i] = call.kind == fake::CallKind::Close && file == kConfigPath ? 60 : 50;
      if (steps[i] == 60) phase = 100;
      continue;
    }
    if (phase == 100) {
      steps[i] = 100;
      continue;
    }
    switch (call.kind) {
      case fake::CallKind::Open:
      case fake::CallKind::Create:
        steps[i] = call.path == kListPath ? 320 : call.path == kDirectoryPath ? 335 : 0;
        break;
      case fake::CallKind::Close:
        steps[i] = file == kListPath        ? 320
                   : file == kDirectoryPath ? 365
                   : file == kTempPath      ? 450
                                            : 0;
        break;
      case fake::CallKind::Read:
        if (file == kDirectoryPath && readIndex < reads.size()) steps[i] = reads[readIndex++];
        break;
      case fake::CallKind::Write:
        if (file == kTempPath && writeIndex < writes.size()) steps[i] = writes[writeIndex++];
        break;
      case fake::CallKind::Seek: steps[i] = 320; break;
      case fake::CallKind::Replace:
      case fake::CallKind::FindFirst:
      case fake::CallKind::FindNext: steps[i] = 460; break;
      case fake::CallKind::CurrentDirectory: break;  // the step of the call it serves
    }
  }
  // A current directory is asked for while a name is made into a path.
  for (std::size_t i = calls.size(); i-- > 0;)
    if (calls[i].kind == fake::CallKind::CurrentDirectory)
      steps[i] = i + 1 < calls.size() ? steps[i + 1] : 0;
  if (mismatch && (readIndex != reads.size() || writeIndex != writes.size()))
    *mismatch = "reads " + std::to_string(readIndex) + " of " + std::to_string(reads.size()) +
                ", writes " + std::to_string(writeIndex) + " of " + std::to_string(writes.size());
  for (std::size_t i = 0; mismatch && i < steps.size(); ++i)
    if (steps[i] == 0) *mismatch += " call " + std::to_string(i) + " has no step;";
  return steps;
}

}  // namespace queldar::sweep
