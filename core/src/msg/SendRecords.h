// The files of a folder's sends that the core may put again: one file per sealed item, named by
// its item id, in the layout `u8 1`, `text recipientVlad`, `u64 valueId`, `u64 firstTriedMs`,
// `bytes item`. The outbox (net/outbox) holds those no storing node confirmed yet, the held
// sends (net/held) those confirmed within the mailbox lifetime.
#pragma once

#include "bridge/Wire.h"

#include <opendht/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace core::msg {

using platform::bridge::Bytes;

struct SendRecord {
  std::string itemId;
  std::string recipient;
  dht::Value::Id valueId = 0;
  uint64_t firstTriedMs = 0;
  Bytes data;
};

std::string outboxDir(const std::string &folder);
std::string heldDir(const std::string &folder);

// Atomically, as dir/<item id><suffix>. Throws files::FileError.
void writeSendRecord(const std::string &dir, const SendRecord &record, const std::string &suffix = {});
// Every well-formed record of the folder; temporaries of a killed write and damaged files are
// skipped.
std::vector<SendRecord> readSendRecords(const std::string &dir);

} // namespace core::msg
