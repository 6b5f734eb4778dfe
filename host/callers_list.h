// The door's own last-callers file and statistics, for boards that keep none:
// LASTCALL.DAT and BBS<node>.DAT in a data directory, in the record images the
// list reads. Other nodes read these files without a lock, so every change is
// written to a temporary file and renamed over the old one: a reader holds
// either the old file or the new, never half a record. Writers take an
// exclusive lock on LASTCALL.LCK in the directory around each change, so calls
// that start at the same instant on two nodes both land.
//
// Beyond what the list reads, the files carry the day they are about, in
// bytes the list passes over: a call's start as a DOS time and date stamp at
// offsets 153-156 of its record, and the statistics' day as a DOS date at
// offsets 0-1 of BBS<n>.DAT (0: not known yet). Texts are code page 437, cut
// to their fields.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace host {

struct CallerEntry {
  std::string name;
  std::string location;  // empty where the drop file has none
  int node = 0;          // 1..255
  long speed = 0;        // connect speed in bit/s; 0 a local call
  std::time_t start = 0; // 0: now
};

struct CallEnd {
  int minutesOnline = 0;
  bool chatted = false;      // chatted with the sysop
  bool lostCarrier = false;
};

class CallersList {
 public:
  // Appends the caller's record to LASTCALL.DAT (the new-caller mark when the
  // file holds no earlier call of the name) and counts the call in the node's
  // BBS<node>.DAT, rolling every node's statistics over to the call's day.
  // Null with a message naming the host path when the directory or a file
  // cannot be used; nothing is half changed then.
  static std::unique_ptr<CallersList> Begin(const std::string& dataDir, const CallerEntry& who, std::string& error);

  // Brings the record's time online, chat and lost-carrier letters up to
  // date and adds the time to the node's hours of the day the call ends.
  // The record is found again wherever later calls have put it. May be
  // called again (a later End replaces the earlier one's figures).
  bool End(const CallEnd& how, std::string& error);

  const std::string& Directory() const { return dir_; }

  // Tests: runs after a temporary file is written and synced, before it is
  // renamed over the file it replaces (target path given).
  static std::function<void(const std::string& target)> beforeRename;

 private:
  CallersList(std::string dir, CallerEntry who, std::string image, long index);

  std::string dir_;
  CallerEntry who_;
  std::string image_;  // our record as it stands in the file now
  long index_;         // its record number when last seen
  int countedSeconds_ = 0;  // already added to the day's hours by an earlier End
};

}  // namespace host
