#include "host/telnet.h"

#include <libtelnet.h>

#include <cstring>
#include <string>

#include "host/charset.h"
#include "host/host_log.h"

namespace host {

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The character set option, which libtelnet has no name for, and its commands.
constexpr unsigned char kCharsetOption = 42;
constexpr char kCharsetRequest = 1, kCharsetAccepted = 2, kCharsetRejected = 3;
// Offered in this order: the door's own bytes first, which need no translation.
constexpr char kCharsetList[] = {kCharsetRequest, ';', 'I', 'B', 'M', '4', '3', '7', ';', 'U', 'T', 'F', '-', '8'};

// SEND VAR LC_ALL VAR LC_CTYPE VAR LANG USERVAR CHARSET, written out:
// libtelnet's own builder leaves out the SEND.
constexpr char kEnvironAsk[] = "\x01\x00LC_ALL\x00LC_CTYPE\x00LANG\x03" "CHARSET";

const telnet_telopt_t kOptionsAsking[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NEW_ENVIRON, TELNET_WONT, TELNET_DO},
    {kCharsetOption, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t kIac = TELNET_IAC;
constexpr uint8_t kSb = TELNET_SB;
constexpr uint8_t kSe = TELNET_SE;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

bool IsNegotiation(uint8_t b) { return b >= TELNET_WILL && b <= TELNET_DONT; }

}  // namespace

TelnetCodec::TelnetCodec(bool askCharset)
    : telnet_(telnet_init(askCharset ? kOptionsAsking : kOptions, &TelnetCodec::OnEvent, 0, this)),
      askCharset_(askCharset) {}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::Start(Clock::time_point now, std::string& toPeer) {
  answerBy_ = now + kAnswerWait;
  toPeer_ = &toPeer;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  if (askCharset_) {
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NEW_ENVIRON);
    telnet_negotiate(telnet_, TELNET_WILL, kCharsetOption);
    state_.ttypeOpen = state_.environOpen = state_.charsetOpen = true;
  }
  toPeer_ = nullptr;
}

void TelnetCodec::FromWire(const uint8_t* p, std::size_t n, std::string& data, std::string& toPeer,
                           CodecEvents& events) {
  guarded_.clear();
  Feed(p, n);
  if (!guarded_.empty()) {
    data_ = &data;
    toPeer_ = &toPeer;
    telnet_recv(telnet_, guarded_.data(), guarded_.size());
    data_ = nullptr;
    toPeer_ = nullptr;
  }
  if (state_.charsetSaid != CharsetSaid::kNothing) events.charset = state_.charsetSaid;
  events.clientDone = state_.ClientDone();
  if (!terminalType_.empty()) events.terminalType = std::move(terminalType_);
  terminalType_.clear();
}

bool TelnetCodec::HoldsOutput(Clock::time_point now) const { return !state_.binaryAnswered && now < answerBy_; }

LineCodec::Clock::time_point TelnetCodec::WakeAt(Clock::time_point now) const {
  return HoldsOutput(now) ? answerBy_ : Clock::time_point::max();
}

// Follows the command structure just far enough to know where each
// subnegotiation begins and ends; what libtelnet gets is always well formed.
void TelnetCodec::Feed(const uint8_t* p, std::size_t n) {
  using G = TelnetState::Guard;
  TelnetState& s = state_;
  // The byte after an IAC, which is held until then: an IAC SB is passed on
  // only once its option is known.
  auto command = [&](uint8_t b) {
    if (b == kSb) {
      s.guard = G::kSbOption;
      return;
    }
    Pass(kIac);
    Pass(b);
    s.negotiation = b;
    s.guard = IsNegotiation(b) ? G::kOption : G::kData;
  };
  auto roomInSb = [&] { return !s.sbDropped && s.sbLength < kMaxSubnegotiation; };
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    switch (s.guard) {
      case G::kData: {
        // The run up to the next IAC goes on whole: a flood is all data.
        const auto* iac = static_cast<const uint8_t*>(std::memchr(p + i, kIac, n - i));
        const std::size_t run = iac ? static_cast<std::size_t>(iac - (p + i)) : n - i;
        guarded_.append(reinterpret_cast<const char*>(p + i), run);
        i += run;  // at the IAC, which the loop steps over
        if (iac) s.guard = G::kIac;
        break;
      }
      case G::kIac:
        command(b);
        break;
      case G::kOption:
        s.guard = G::kData;
        NoteAnswer(s.negotiation, b);
        Pass(b);
        break;
      case G::kSbOption:
        s.guard = G::kSb;
        s.sbLength = 0;
        // Compression would hide what follows from this guard: never started.
        s.sbDropped = b == TELNET_TELOPT_COMPRESS2;
        if (!s.sbDropped) {
          Pass(kIac);
          Pass(kSb);
          Pass(b);
        }
        break;
      case G::kSb:
        if (b == kIac) {
          s.guard = G::kSbIac;
        } else if (roomInSb()) {
          ++s.sbLength;
          Pass(b);
        }
        break;
      case G::kSbIac:
        if (b == kIac) {
          s.guard = G::kSb;
          if (roomInSb()) {
            ++s.sbLength;
            Pass(kIac);
            Pass(kIac);
          }
          break;
        }
        // IAC SE ends it; IAC and any other command ends it as well and
        // then counts as that command.
        if (!s.sbDropped) {
          Pass(kIac);
          Pass(kSe);
        }
        s.sbDropped = false;
        if (b == kSe)
          s.guard = G::kData;
        else
          command(b);
        break;
    }
  }
}

void TelnetCodec::DataIn(const uint8_t* p, std::size_t n) {
  // A CR's NUL or LF is dropped, even in the next read; the runs between
  // CRs go on whole.
  const uint8_t* const end = p + n;
  if (state_.afterCr && p < end) {
    state_.afterCr = false;
    if (*p == kNul || *p == kLf) ++p;
  }
  while (p < end) {
    const auto* cr = static_cast<const uint8_t*>(std::memchr(p, kCr, static_cast<std::size_t>(end - p)));
    const uint8_t* const stop = cr ? cr + 1 : end;
    data_->append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
    p = stop;
    if (!cr) break;
    if (p == end) {
      state_.afterCr = true;
      break;
    }
    if (*p == kNul || *p == kLf) ++p;
  }
}

void TelnetCodec::FromDoor(const uint8_t* p, std::size_t n, std::string& toPeer) {
  toPeer_ = &toPeer;
  if (state_.binaryOut) {
    telnet_send(telnet_, reinterpret_cast<const char*>(p), n);
  } else {
    std::size_t start = 0;
    static const char kCrNul[2] = {static_cast<char>(kCr), static_cast<char>(kNul)};
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != kCr) continue;
      telnet_send(telnet_, reinterpret_cast<const char*>(p + start), i - start);
      telnet_send(telnet_, kCrNul, 2);
      start = i + 1;
    }
    telnet_send(telnet_, reinterpret_cast<const char*>(p + start), n - start);
  }
  toPeer_ = nullptr;
}

namespace {
const char* NegotiationWord(telnet_event_type_t t) {
  switch (t) {
    case TELNET_EV_WILL: return "WILL";
    case TELNET_EV_WONT: return "WONT";
    case TELNET_EV_DO: return "DO";
    case TELNET_EV_DONT: return "DONT";
    default: return nullptr;
  }
}
}  // namespace

void TelnetCodec::OnEvent(telnet_t* t, telnet_event_t* ev, void* self) {
  auto* c = static_cast<TelnetCodec*>(self);
  if (Tracing(TraceCategory::kTelnet)) {
    if (const char* word = NegotiationWord(ev->type))
      HostTrace(TraceCategory::kTelnet, std::string("peer says ") + word + " " + std::to_string(ev->neg.telopt));
    else if (ev->type == TELNET_EV_SUBNEGOTIATION)
      HostTrace(TraceCategory::kTelnet, "peer subnegotiation of option " + std::to_string(ev->sub.telopt) + ", " +
                                            std::to_string(ev->sub.size) + " bytes");
    else if (ev->type == TELNET_EV_IAC)
      HostTrace(TraceCategory::kTelnet, "peer command " + std::to_string(ev->iac.cmd));
    else if (ev->type == TELNET_EV_WARNING || ev->type == TELNET_EV_ERROR)
      HostTrace(TraceCategory::kTelnet, std::string("protocol ") + (ev->type == TELNET_EV_ERROR ? "error" : "warning") +
                                            ": " + (ev->error.msg ? ev->error.msg : ""));
  }
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (!c->data_) break;
      c->DataIn(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
      break;
    case TELNET_EV_SEND:
      if (c->toPeer_) c->toPeer_->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) c->state_.binaryOut = c->state_.binaryAnswered = true;
      if (ev->neg.telopt == kCharsetOption && c->state_.charsetOpen)
        telnet_subnegotiation(t, kCharsetOption, kCharsetList, sizeof kCharsetList);
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) {
        c->state_.binaryOut = false;
        c->state_.binaryAnswered = true;
      }
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t);
      if (ev->neg.telopt == TELNET_TELOPT_NEW_ENVIRON)
        telnet_subnegotiation(t, TELNET_TELOPT_NEW_ENVIRON, kEnvironAsk, sizeof kEnvironAsk - 1);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && c->state_.ttypeOpen) {
        c->state_.ttypeOpen = false;
        c->terminalType_ = ev->ttype.name ? ev->ttype.name : "";
        c->Said(CharsetOfTerminalType(c->terminalType_));
      }
      break;
    case TELNET_EV_ENVIRON:
      c->OnEnviron(*ev);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == kCharsetOption) c->OnCharset(ev->sub.buffer, ev->sub.size);
      break;
    default:
      // Commands, subnegotiations, warnings: nothing for the door.
      break;
  }
}

void TelnetCodec::NoteAnswer(uint8_t command, uint8_t option) {
  const bool willOrWont = command == TELNET_WILL || command == TELNET_WONT;
  if (option == TELNET_TELOPT_ECHO && !willOrWont) state_.echoAnswered = true;
  if (command == TELNET_WONT && option == TELNET_TELOPT_TTYPE) state_.ttypeOpen = false;
  if (command == TELNET_WONT && option == TELNET_TELOPT_NEW_ENVIRON) state_.environOpen = false;
  if (command == TELNET_DONT && option == kCharsetOption) state_.charsetOpen = false;
  // A refused binary mode is an answer too: the door's output goes at once.
  if (command == TELNET_DONT && option == TELNET_TELOPT_BINARY) {
    state_.binaryOut = false;
    state_.binaryAnswered = true;
  }
}

void TelnetCodec::Said(CharsetSaid said) {
  if (state_.charsetSaid == CharsetSaid::kNothing) state_.charsetSaid = said;
}

// The locale as a program of the caller's would read it: LC_ALL before
// LC_CTYPE before LANG; a CHARSET variable says it outright.
void TelnetCodec::OnEnviron(const telnet_event_t& ev) {
  if (!askCharset_ || ev.environ.cmd == TELNET_ENVIRON_SEND) return;
  state_.environOpen = false;
  std::string locale[3];
  for (std::size_t i = 0; i < ev.environ.size; ++i) {
    const telnet_environ_t& v = ev.environ.values[i];
    if (!v.var || !v.value) continue;
    const std::string name = v.var;
    if (name == "CHARSET") Said(CharsetOfName(v.value));
    if (name == "LC_ALL") locale[0] = v.value;
    if (name == "LC_CTYPE") locale[1] = v.value;
    if (name == "LANG") locale[2] = v.value;
  }
  for (const std::string& l : locale)
    if (!l.empty()) {
      Said(CharsetOfLocale(l));
      break;
    }
}

// The answer to the door's request, or a request of the client's own, which
// the door answers with the first set of the client's list it knows.
void TelnetCodec::OnCharset(const char* p, std::size_t n) {
  if (!askCharset_ || n == 0) return;
  if (p[0] == kCharsetAccepted) {
    state_.charsetOpen = false;
    Said(CharsetOfName(std::string(p + 1, n - 1)));
  } else if (p[0] == kCharsetRejected) {
    state_.charsetOpen = false;
  } else if (p[0] == kCharsetRequest) {
    std::string list(p + 1, n - 1);
    if (list.rfind("[TTABLE]", 0) == 0) list.erase(0, 9);  // and its version byte
    std::string chosen;
    if (list.size() > 1) {
      const char sep = list[0];
      std::size_t at = 1;
      while (at <= list.size() && chosen.empty()) {
        std::size_t end = list.find(sep, at);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(at, end - at);
        if (CharsetOfName(name) != CharsetSaid::kNothing) chosen = name;
        at = end + 1;
      }
    }
    std::string answer(1, chosen.empty() ? kCharsetRejected : kCharsetAccepted);
    answer += chosen;
    telnet_subnegotiation(telnet_, kCharsetOption, answer.data(), answer.size());
    if (!chosen.empty()) {
      state_.charsetOpen = false;
      Said(CharsetOfName(chosen));
    }
  }
}

}  // namespace host
