// Whether another program writes a file while the run copies it and until the
// copy takes its place: a read lease on the descriptor the copy read, which
// any open for writing breaks; where the host gives no lease, the file's
// size and times, looked at again before the move. The other program's
// writes would go into the file that the move takes away.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/DosServices.h"
#include "platform/LinuxDescriptor.h"

namespace queldar::platform {

class WriterWatch {
 public:
  // Begins to watch the file open for reading on `fd`, which stays the
  // caller's: the watch keeps a duplicate, so the lease outlives its close.
  explicit WriterWatch(int fd);
  WriterWatch(WriterWatch&&) = default;
  WriterWatch& operator=(WriterWatch&&) = delete;
  // Lets a waiting opener go on at once.
  ~WriterWatch() { release(); }

  // Whether this is the file the watch began on.
  bool watches(const struct stat& file) const;
  // Whether the host gives a lease: then any open for writing is seen, not
  // only a change.
  bool leased() const { return leased_; }
  // The writer met since the watch began, or none. After the file was
  // `moved` to another name its change time is the move's and is not looked
  // at. A writer ends the lease at once, so that its open goes on.
  std::optional<refusal::Writer> writer(bool moved);
  // Ends the lease and lets the descriptor go.
  void release();

 private:
  Descriptor fd_;
  struct stat start_ {};
  bool leased_ = false;
  bool heldAtStart_ = false;  // a writer held it open when the watch began
  std::optional<refusal::Writer> met_;
};

// Whether a program holds the file open on `fd` (for reading) open for
// writing now, asked without keeping anything: the writer, or none, also
// where the host gives no lease to ask with.
std::optional<refusal::Writer> heldForWriting(int fd);

}  // namespace queldar::platform
