// Which codecs each line kind puts between its wire and the door.
#include "host/line_kinds.h"
#include "host/telnet.h"
#include "host/websocket_codec.h"

namespace host {

CodecChain ConnectionChain(bool telnet, CharsetMode charset) {
  CodecChain chain;
  if (telnet)
    chain.Emplace<TelnetCodec>(charset == CharsetMode::kAuto);
  else
    chain.Emplace<RawCodec>();
  // Over telnet the client may say its character set itself before the
  // probe: for as long as the door's output waits for its answers.
  if (charset != CharsetMode::kCp437)
    chain.Emplace<CharsetCodec>(charset, telnet ? LineCodec::Clock::duration(TelnetCodec::kAnswerWait)
                                                : LineCodec::Clock::duration::zero());
  return chain;
}

CodecChain WebChain() {
  CodecChain chain;
  chain.Emplace<WebSocketCodec>();
  chain.Emplace<CharsetCodec>(CharsetMode::kUtf8);
  return chain;
}

}  // namespace host
