#include "kit/session/node_status.h"

#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

void WriteNodeStatus(uint8_t status, const Str& text) {
  NodeStatusRecord r{};
  // Only the texts: the bytes after them stay zero.
  r.UserName.Assign(UserSession.UserName.View());
  r.Location.Assign(UserSession.Location.View());
  r.Info1 = UserSession.NodeInfo1.Get();
  r.Speed = NodeConfig.ComSpeed.Get();
  r.Who1 = UserSession.Who1;
  r.Status = status;
  r.Text.Assign(text.View());
  r.SecondsLeft = UserSession.SecondsLeft.Get();
  r.Info2 = UserSession.NodeInfo2.Get();
  r.Conference = UserSession.Conference.Get();
  r.Info3 = UserSession.NodeInfo3;

  // Nothing is reported: the BBS only reads the file, the door goes on.
  const Str name = NodeConfig.DataDir + "\\NODE." + IntToStrWidth(NodeNumber, 0);
  pc::RecordFile f;
  if (pc::Rewrite(f, name.View(), sizeof r) != 0) return;
  pc::WriteRecord(f, &r);
  pc::Close(f);
}
