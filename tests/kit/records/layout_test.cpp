// The records' fields at their file offsets: a board is written through the
// field table of the fixtures (offsets written down from the file formats),
// read back through the kit's readers and the C++ records, and compared field
// by field. A field at a wrong offset or of a wrong capacity in either shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "kit/records/records.h"
#include "kit/session/startup.h"
#include "log/records.h"
#include "tests/fixtures/bbs.h"
#include "tests/fixtures/description.h"
#include "tests/fixtures/fields.h"

namespace {

using fixtures::FieldKind;
using fixtures::FieldInfo;
using fixtures::RecordKind;

// The Show overloads turn each member type into the text a description would use for it, so that
// fields of different types can all be compared as strings.
template <std::size_t N>
std::string Show(const CountedString<N>& s) { return std::string(s.View()); }
// Flags and character fields come through here too and show as numbers, a stored "A" as "65";
// Expected() allows for that.
std::string Show(uint8_t v) { return std::to_string(v); }
template <typename T>
std::string Show(const LeValue<T>& v) {
  // The branch is chosen at compile time from the stored type. One decimal matches the format
  // ValueFor writes, and its values end in .5, which a double holds exactly, so comparing texts
  // loses nothing.
  if constexpr (std::is_floating_point_v<T>) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v.Get());
    return buf;
  } else {
    return std::to_string(v.Get());
  }
}

// Reads one field of a record as text. The index matters only for array fields and is passed on as
// the field table counts it.
template <typename R>
using Getter = std::function<std::string(const R&, unsigned index)>;
// Keyed by the field table's names, which lets RoundTrip look up the C++ member for a table entry.
template <typename R>
using Getters = std::map<std::string, Getter<R>>;

// Ties a table name to a pointer to member; the member's type then picks the matching Show. The
// index is ignored, so arrays need getters of their own.
template <typename R, typename M>
std::pair<const std::string, Getter<R>> Member(const char* name, M R::*m) {
  return {name, [m](const R& r, unsigned) { return Show(r.*m); }};
}

// The independent side: each field name to the C++ member it must land in.
const Getters<NodeConfigRecord> kConfigGetters = {
    Member("BoardName", &NodeConfigRecord::BoardName),
    Member("SysopName", &NodeConfigRecord::SysopName),
    Member("BoardLocation", &NodeConfigRecord::BoardLocation),
    Member("SystemDir", &NodeConfigRecord::SystemDir),
    Member("DataDir", &NodeConfigRecord::DataDir),
    Member("ConfInfoDir", &NodeConfigRecord::ConfInfoDir),
    Member("LogDir", &NodeConfigRecord::LogDir),
    Member("ComIrq", &NodeConfigRecord::ComIrq),
    Member("ComVector", &NodeConfigRecord::ComVector),
    Member("ComBase", &NodeConfigRecord::ComBase),
    Member("ComDriver", &NodeConfigRecord::ComDriver),
    Member("ComPort", &NodeConfigRecord::ComPort),
    Member("ComSpeed", &NodeConfigRecord::ComSpeed),
    Member("ComParity", &NodeConfigRecord::ComParity),
    Member("ComDataBits", &NodeConfigRecord::ComDataBits),
    Member("ComStopBits", &NodeConfigRecord::ComStopBits),
    Member("PreHangupText", &NodeConfigRecord::PreHangupText),
    Member("OffHookCommand", &NodeConfigRecord::OffHookCommand),
    Member("SysopPassword1", &NodeConfigRecord::SysopPassword1),
    Member("SysopPassword2", &NodeConfigRecord::SysopPassword2),
    Member("NewUserPassword", &NodeConfigRecord::NewUserPassword),
    Member("VipPassword", &NodeConfigRecord::VipPassword),
    Member("RingLights", &NodeConfigRecord::RingLights),
    Member("RingBeep", &NodeConfigRecord::RingBeep),
    Member("ReadSxDoor", &NodeConfigRecord::ReadSxDoor),
    Member("BlankerOn", &NodeConfigRecord::BlankerOn),
    Member("BlankerSeconds", &NodeConfigRecord::BlankerSeconds),
    Member("StatusFore", &NodeConfigRecord::StatusFore),
    Member("StatusBack", &NodeConfigRecord::StatusBack),
    Member("StatusHighlight", &NodeConfigRecord::StatusHighlight),
    Member("MonoScreen", &NodeConfigRecord::MonoScreen),
    Member("ConferenceOrdinals", &NodeConfigRecord::ConferenceOrdinals),
    {"SysopMacros", [](const NodeConfigRecord& r, unsigned i) { return Show(r.SysopMacros[i - 1]); }},
    {"ProtocolNames", [](const NodeConfigRecord& r, unsigned i) { return Show(ProtocolName(r, i)); }},
    {"LanguageDirs", [](const NodeConfigRecord& r, unsigned i) { return Show(LanguageDir(r, i)); }},
    Member("Lines25", &NodeConfigRecord::Lines25),
    Member("Lines30", &NodeConfigRecord::Lines30),
    Member("Lines34", &NodeConfigRecord::Lines34),
    Member("Lines43", &NodeConfigRecord::Lines43),
    Member("Lines50", &NodeConfigRecord::Lines50),
    Member("Lines60", &NodeConfigRecord::Lines60),
    Member("RingAlert", &NodeConfigRecord::RingAlert),
};

// The names must be spelled as in the field table, since they are the only link between the two
// sides. A field added to the table without a line here, or the other way round, fails in
// CheckGettersCoverTable.
const Getters<UserSessionRecord> kSessionGetters = {
    Member("UserName", &UserSessionRecord::UserName),
    Member("Location", &UserSessionRecord::Location),
    Member("RealName", &UserSessionRecord::RealName),
    Member("NetName", &UserSessionRecord::NetName),
    Member("Password", &UserSessionRecord::Password),
    Member("Phone", &UserSessionRecord::Phone),
    Member("Computer", &UserSessionRecord::Computer),
    Member("ConfAccess", &UserSessionRecord::ConfAccess),
    Member("Conference", &UserSessionRecord::Conference),
    Member("ScreenLength", &UserSessionRecord::ScreenLength),
    Member("Ratio", &UserSessionRecord::Ratio),
    Member("RatioType", &UserSessionRecord::RatioType),
    Member("SecurityLevel", &UserSessionRecord::SecurityLevel),
    Member("Calls", &UserSessionRecord::Calls),
    Member("UploadFiles", &UserSessionRecord::UploadFiles),
    Member("DownloadFiles", &UserSessionRecord::DownloadFiles),
    Member("UploadBytes", &UserSessionRecord::UploadBytes),
    Member("DownloadBytes", &UserSessionRecord::DownloadBytes),
    Member("BytesUsed", &UserSessionRecord::BytesUsed),
    Member("ByteLimit", &UserSessionRecord::ByteLimit),
    Member("MessagesLeft", &UserSessionRecord::MessagesLeft),
    Member("MessagesRead", &UserSessionRecord::MessagesRead),
    Member("CpsUp", &UserSessionRecord::CpsUp),
    Member("CpsDown", &UserSessionRecord::CpsDown),
    Member("LastDateOn", &UserSessionRecord::LastDateOn),
    Member("SecondsLeft", &UserSessionRecord::SecondsLeft),
    Member("NodeInfo2", &UserSessionRecord::NodeInfo2),
    Member("ChatSeconds", &UserSessionRecord::ChatSeconds),
    Member("LongestChat", &UserSessionRecord::LongestChat),
    Member("Language", &UserSessionRecord::Language),
    Member("Protocol", &UserSessionRecord::Protocol),
    Member("Blacklisted", &UserSessionRecord::Blacklisted),
    Member("Hidden", &UserSessionRecord::Hidden),
    Member("SentBy", &UserSessionRecord::SentBy),
    Member("LockedOut", &UserSessionRecord::LockedOut),
    Member("FlagF2", &UserSessionRecord::FlagF2),
    Member("Who1", &UserSessionRecord::Who1),
    Member("TimeBase", &UserSessionRecord::TimeBase),
    Member("OnlineBaud", &UserSessionRecord::OnlineBaud),
    Member("BaudText", &UserSessionRecord::BaudText),
    Member("LogWhenLocal", &UserSessionRecord::LogWhenLocal),
    Member("ChattedSysop", &UserSessionRecord::ChattedSysop),
    Member("LostCarrier", &UserSessionRecord::LostCarrier),
    Member("FlagS", &UserSessionRecord::FlagS),
    Member("FlagC", &UserSessionRecord::FlagC),
    Member("StatusLineOn", &UserSessionRecord::StatusLineOn),
    Member("CaptureOn", &UserSessionRecord::CaptureOn),
    Member("FlagF", &UserSessionRecord::FlagF),
    Member("ChatRequest", &UserSessionRecord::ChatRequest),
    Member("TerminalType", &UserSessionRecord::TerminalType),
    Member("LocalOnly", &UserSessionRecord::LocalOnly),
    Member("NodeInfo1", &UserSessionRecord::NodeInfo1),
    Member("DropNode", &UserSessionRecord::DropNode),
    Member("NodeInfo3", &UserSessionRecord::NodeInfo3),
};

// These members are compared with the file's bytes copied straight into the record, with no reader
// in between, so a wrong order or width in the struct shows directly.
const Getters<LastCallRecord> kLastCallGetters = {
    Member("Node", &LastCallRecord::Node),
    Member("UserName", &LastCallRecord::UserName),
    Member("Location", &LastCallRecord::Location),
    Member("LogonTime", &LastCallRecord::LogonTime),
    Member("ConnectSpeed", &LastCallRecord::ConnectSpeed),
    Member("TimesOn", &LastCallRecord::TimesOn),
    Member("DidDownload", &LastCallRecord::DidDownload),
    Member("DidUpload", &LastCallRecord::DidUpload),
    Member("ReadMessages", &LastCallRecord::ReadMessages),
    Member("WantedChat", &LastCallRecord::WantedChat),
    Member("ChattedSysop", &LastCallRecord::ChattedSysop),
    Member("Hidden", &LastCallRecord::Hidden),
    Member("LostCarrier", &LastCallRecord::LostCarrier),
    Member("DownloadBytes", &LastCallRecord::DownloadBytes),
    Member("UploadBytes", &LastCallRecord::UploadBytes),
    Member("OnlineSeconds", &LastCallRecord::OnlineSeconds),
};

// Several fields come in pairs for today and for the record, which are easily swapped; the test
// values depend on the offset so that such a swap is noticed.
const Getters<BoardStats> kStatsGetters = {
    Member("CallsToday", &BoardStats::CallsToday),
    Member("DownloadsToday", &BoardStats::DownloadsToday),
    Member("UploadsToday", &BoardStats::UploadsToday),
    Member("DownloadBytesToday", &BoardStats::DownloadBytesToday),
    Member("UploadBytesToday", &BoardStats::UploadBytesToday),
    Member("OnlineSecondsToday", &BoardStats::OnlineSecondsToday),
    Member("CallsYesterday", &BoardStats::CallsYesterday),
    Member("RecordCalls", &BoardStats::RecordCalls),
    Member("RecordDownloads", &BoardStats::RecordDownloads),
    Member("RecordUploads", &BoardStats::RecordUploads),
    Member("RecordDownloadBytes", &BoardStats::RecordDownloadBytes),
    Member("RecordUploadBytes", &BoardStats::RecordUploadBytes),
    Member("RecordOnlineSeconds", &BoardStats::RecordOnlineSeconds),
};

// One field entry to set: "UserName", or "SysopMacros[20]".
struct Slot {
  // Points into the table returned by fixtures::Fields, not to a copy, so that table has to
  // outlive the slot.
  const FieldInfo* info;
  // 0 for a plain field; for an array it runs from the table's first to its last entry.
  unsigned index;
  // Gives the key as the description spells it, with the index in brackets for arrays only.
  std::string Name() const {
    return info->IsArray() ? std::string(info->name) + "[" + std::to_string(index) + "]" : info->name;
  }
};

// Every field, and of an array its first, a middle and its last entry.
std::vector<Slot> Slots(RecordKind kind) {
  std::vector<Slot> slots;
  for (const FieldInfo& f : fixtures::Fields(kind)) {
    if (!f.IsArray()) {
      slots.push_back({&f, 0});
      continue;
    }
    // The set drops repeats in short arrays: entries 1 to 2 give 1, 1 and 2, and so just two
    // slots. A wrong start or length shows at the ends, and a wrong distance between entries shows
    // from the middle on.
    std::set<unsigned> entries = {f.first, (f.first + f.last) / 2, f.last};
    for (unsigned i : entries) slots.push_back({&f, i});
  }
  return slots;
}

// A value that fills the field: texts to their full capacity (so that a
// capacity too large anywhere would overwrite the next field), numbers with
// every byte non-zero and the sign bit set.
std::string ValueFor(const Slot& s) {
  const FieldInfo& f = *s.info;
  // Makes the value depend on the position, so that neighbouring numbers and entries of one array
  // differ and a swap can't go unnoticed. Offset 10 with index 3 gives 31, for example.
  unsigned salt = f.offset + 7 * s.index;
  switch (f.kind) {
    case FieldKind::Text: {
      // The field's own name is repeated and cut to fit, so a misplaced text tells where it came
      // from: "UserName" with a capacity of 12 becomes "UserName#Use".
      std::string tag = s.Name() + "#";
      std::string v;
      while (v.size() < f.capacity) v += tag;
      v.resize(f.capacity);
      return v;
    }
    // Written as a letter, salt 31 giving "F", although the record will show it as a number.
    case FieldKind::Char: return std::string(1, static_cast<char>('A' + salt % 26));
    // A flag has no room for a distinguishing value, which is why RoundTrip makes a second pass
    // over the flags.
    case FieldKind::Flag: return "1";
    // Stays within 1 to 250, so it fits a byte and is never the 0 of a field that was not read at
    // all.
    case FieldKind::Byte: return std::to_string(1 + salt % 250);
    // Runs from -1000 down to -20999, which fits 16 bits; reading it as unsigned would give a
    // different number.
    case FieldKind::Int16: return std::to_string(-1000 - static_cast<int>(salt % 20000));
    case FieldKind::Int32: return std::to_string(-16843009 - static_cast<long>(salt) * 1009);  // below -01010101h
    // The large factor spreads the value over more of the mantissa, and the half makes sure the
    // fraction is read too. Salt 31 gives 32505856.5.
    case FieldKind::Double: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", 1048576.0 * salt + 0.5);
      return buf;
    }
  }
  // Each case above returns; this is only for a kind that has no case.
  return "";
}

std::string Expected(const Slot& s, const std::string& value) {
  // The description holds the letter but the record's byte is shown as a number, so "A" is
  // expected as "65". The cast keeps codes above 127 from turning negative.
  if (s.info->kind == FieldKind::Char) return std::to_string(static_cast<unsigned char>(value[0]));
  return value;
}

// Compares the names in both directions. Without it a field lacking a getter would simply be
// skipped in RoundTrip and never tested. The checks go on after a failure, so one run lists all
// the gaps.
template <typename R>
void CheckGettersCoverTable(RecordKind kind, const Getters<R>& getters) {
  std::set<std::string> inTable;
  for (const FieldInfo& f : fixtures::Fields(kind)) {
    inTable.insert(f.name);
    EXPECT_TRUE(getters.count(f.name)) << f.name << " has no C++ member in this test";
  }
  for (const auto& [name, g] : getters) EXPECT_TRUE(inTable.count(name)) << name << " is not in the field table";
}

class RecordLayout : public testing::Test {
 protected:
  // The readers work on globals, so each test starts from reset ones. SessionState is a pointer
  // and is aimed at a record owned by the fixture. Node 1 matches the "[config 1]", "[dropfile 1]"
  // and "[stats 1]" headers used below.
  void SetUp() override {
    KitResetGlobals();
    state_ = SessionStateRecord{};
    SessionState = &state_;
    NodeNumber = 1;
  }
  // TearDown runs before the fixture's members are destroyed, so state_ still exists during the
  // reset.
  void TearDown() override { KitResetGlobals(); }

  // Writes the description's files into the tree, failing the test on a refusal.
  void Write(const std::string& description) {
    // Parsing and writing are separate steps, and either can refuse with a reason. ASSERT_TRUE
    // leaves only this function: after a refusal RoundTrip still goes on to read and compare, so
    // the first failure reported is the one to look at.
    fixtures::BoardPlan plan;
    std::string error;
    ASSERT_TRUE(fixtures::ParseDescription(description, "layout-test", plan, error)) << error;
    ASSERT_TRUE(fixtures::WritePlan(plan, bbs_.root(), error)) << error;
  }

  // Copies the start of a file straight over the record. This works only while the struct has
  // exactly the file's layout, with no padding between members.
  template <typename R>
  R ReadRaw(const std::string& dosPath) {
    std::string bytes = bbs_.ReadFile(dosPath);
    R r{};
    // A short file is reported but not fatal, because an ASSERT can't be used in a function that
    // returns a value. The copy then stops at the file's end and the rest of the record stays
    // zero.
    EXPECT_GE(bytes.size(), sizeof r) << dosPath;
    std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
    return r;
  }

  // Every field at once, then each flag alone (flags can only be 0 or 1, so
  // only one set at a time tells neighbouring flags apart).
  template <typename R>
  void RoundTrip(RecordKind kind, const std::string& header, const Getters<R>& getters,
                 const std::function<R()>& read) {
    // Run first, so that missing getters are reported by name before any values are compared.
    CheckGettersCoverTable(kind, getters);
    std::string description = header + "\n";
    // Keeps each slot with the value written for it, so the comparison below uses exactly what
    // went into the description.
    std::vector<std::pair<Slot, std::string>> set;
    for (const Slot& s : Slots(kind)) {
      std::string v = ValueFor(s);
      set.emplace_back(s, v);
      description += s.Name() + " = " + v + "\n";
    }
    // All slots go into one description, so each text is at full capacity next to filled
    // neighbours; a capacity that is too large would spill into the next field.
    Write(description);
    R r = read();
    for (const auto& [slot, value] : set) {
      SCOPED_TRACE(slot.Name());
      auto g = getters.find(slot.info->name);
      // Already reported by the table check, so it is passed over here.
      if (g == getters.end()) continue;
      EXPECT_EQ(g->second(r, slot.index), Expected(slot, value));
    }

    std::vector<const FieldInfo*> flags;
    for (const FieldInfo& f : fixtures::Fields(kind)) {
      if (f.kind == FieldKind::Flag) flags.push_back(&f);
    }
    // With every flag set, two swapped ones both read 1 and look right. Here the board is written
    // again for each flag with that one alone, and all flags are read back: the one set must show
    // 1 and the rest 0.
    for (const FieldInfo* on : flags) {
      SCOPED_TRACE(std::string("only ") + on->name + " set");
      Write(header + "\n" + on->name + " = 1\n");
      R one = read();
      for (const FieldInfo* f : flags) {
        auto g = getters.find(f->name);
        if (g != getters.end()) {
          // Getters built by Member ignore the index, so 0 serves for these single fields.
          EXPECT_EQ(g->second(one, 0), f == on ? "1" : "0") << f->name;
        }
      }
    }
  }

  fixtures::TempBbs bbs_;
  // Built from bbs_, which therefore has to be declared before it; members are destroyed in
  // reverse order, so the board's tree also outlives the machine.
  pc::Machine machine_{bbs_.MachineConfig()};
  SessionStateRecord state_{};
};

TEST_F(RecordLayout, NodeConfigThroughReadNodeConfig) {
  RoundTrip<NodeConfigRecord>(RecordKind::NodeConfig, "[config 1]", kConfigGetters, [this] {
    // Cleared before each read, so that a field the reader fails to fill shows as zero and not as
    // the value of the previous round.
    NodeConfig = NodeConfigRecord{};
    ReadNodeConfig(bbs_.layout.home + "\\CONFIG.1");
    return NodeConfig;
  });
}

TEST_F(RecordLayout, DropFileThroughReadDropFile) {
  // ReadDropFile finds the drop file through the configuration's DataDir.
  NodeConfig = bbs_.Config();
  RoundTrip<UserSessionRecord>(RecordKind::UserSession, "[dropfile 1]", kSessionGetters, [] {
    // Emptied for the same reason: RoundTrip reads repeatedly, and a leftover flag would pass for
    // one just read.
    UserSession = UserSessionRecord{};
    ReadDropFile();
    return UserSession;
  });
}

TEST_F(RecordLayout, LastCallRecord) {
  // The record is at the very start of the file, which is all that ReadRaw copies.
  RoundTrip<LastCallRecord>(RecordKind::LastCall, "[lastcall]", kLastCallGetters, [this] {
    return ReadRaw<LastCallRecord>(bbs_.layout.dataDir + "\\LASTCALL.DAT");
  });
}

TEST_F(RecordLayout, BoardStats) {
  RoundTrip<BoardStats>(RecordKind::BoardStats, "[stats 1]", kStatsGetters, [this] {
    // The 1 in the file name is the node number from the "[stats 1]" header.
    return ReadRaw<BoardStats>(bbs_.layout.dataDir + "\\BBS1.DAT");
  });
}

// Needs no board, only the field table and the structs, so it runs without the fixture. Equal
// sizes alone would not reveal two overlapping fields, which is why the table itself is checked as
// well.
TEST(RecordLayoutTable, SizesAgree) {
  EXPECT_EQ(fixtures::RecordSize(RecordKind::NodeConfig), sizeof(NodeConfigRecord));
  EXPECT_EQ(fixtures::RecordSize(RecordKind::UserSession), sizeof(UserSessionRecord));
  EXPECT_EQ(fixtures::RecordSize(RecordKind::LastCall), sizeof(LastCallRecord));
  EXPECT_EQ(fixtures::RecordSize(RecordKind::BoardStats), sizeof(BoardStats));
  // No field of the table runs past its record or into the next field.
  for (RecordKind kind : {RecordKind::NodeConfig, RecordKind::UserSession, RecordKind::LastCall, RecordKind::BoardStats}) {
    // The end is the first byte after the field, so two fields that touch have equal numbers there
    // and do not overlap.
    std::vector<std::pair<unsigned, unsigned>> spans;  // [begin, end)
    for (const FieldInfo& f : fixtures::Fields(kind)) {
      // A text takes one byte more than its capacity, for its count: at offset 0 a capacity of 25
      // covers bytes 0 to 25, the span [0, 26). Characters, flags and bytes fall through to 1.
      unsigned width = f.kind == FieldKind::Text ? f.capacity + 1
                       : f.kind == FieldKind::Int16 ? 2
                       : f.kind == FieldKind::Int32 ? 4
                       : f.kind == FieldKind::Double ? 8
                                                     : 1;
      // Both ends belong to the array, hence the + 1: entries 1 to 20 are 20.
      unsigned entries = f.IsArray() ? f.last - f.first + 1 : 1;
      // The stride separates the starts of neighbouring entries, so one shorter than the entry
      // itself makes the spans overlap. A plain field has only entry 0 and sits at its offset.
      for (unsigned e = 0; e < entries; ++e) spans.emplace_back(f.offset + e * f.stride, f.offset + e * f.stride + width);
    }
    // Once the spans are in order of their start, comparing each with its successor is enough to
    // rule out an overlap between any two.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      SCOPED_TRACE(std::string(fixtures::RecordName(kind)) + " at " + std::to_string(spans[i].first));
      EXPECT_LE(spans[i].second, fixtures::RecordSize(kind));
      // The last span has no successor and is held only by the record's size. Gaps between fields
      // are allowed, since a span may end before the next one begins.
      if (i + 1 < spans.size()) {
        EXPECT_LE(spans[i].second, spans[i + 1].first);
      }
    }
  }
}

}  // namespace
