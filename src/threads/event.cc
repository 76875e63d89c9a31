/*
 * Flattens an event into a JSON object; fields that were not set are written with their defaults,
 * so the keys are the same for each kind of event.
 */
#include "threads/event.h"

namespace ryx {

json Event::to_dict() const {
  json d = json::object();
  d["kind"] = kind;
  d["ch"] = ch;
  d["chn"] = chn;
  d["mid"] = mid;
  d["reply"] = reply;
  d["ts"] = ts;
  d["ets"] = ets;
  d["sig"] = sig;
  d["sym"] = sym;
  d["side"] = side;
  d["order"] = order;
  d["entry"] = entry.values();
  d["sl"] = sl;
  d["sl_unit"] = sl_unit;
  d["tps"] = tps.values();
  d["tp_unit"] = tp_unit;
  d["lot"] = lot;
  d["risk"] = risk;
  d["value"] = value;
  d["index"] = index;
  d["summary"] = summary;
  d["text"] = text;
  d["note"] = note;
  return d;
}

}  // namespace ryx
