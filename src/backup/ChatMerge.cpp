#include "ChatMerge.h"

namespace tallowmark {

namespace {

using Json = nlohmann::ordered_json;

bool ownedBy(const Json &item, const std::string &owner) {
  if (!item.is_object())
    return false;
  const auto it = item.find("ownerId");
  return it != item.end() && it->is_string() && it->get_ref<const std::string &>() == owner;
}

Json mergeList(Json *current, Json *backup, const std::string &owner) {
  Json out = Json::array();
  if (current && current->is_array())
    for (Json &item : *current)
      if (!ownedBy(item, owner))
        out.push_back(std::move(item));
  if (backup && backup->is_array())
    for (Json &item : *backup)
      if (ownedBy(item, owner))
        out.push_back(std::move(item));
  return out;
}

Json mergeLastRead(Json *current, Json *backup, const std::string &owner) {
  // Last-read keys are "<owner>|<thread>".
  const std::string prefix = owner + '|';
  Json out = Json::object();
  if (current && current->is_object())
    for (auto it = current->begin(); it != current->end(); ++it)
      if (it.key().rfind(prefix, 0) != 0)
        out[it.key()] = std::move(it.value());
  if (backup && backup->is_object())
    for (auto it = backup->begin(); it != backup->end(); ++it)
      if (it.key().rfind(prefix, 0) == 0)
        out[it.key()] = std::move(it.value());
  return out;
}

Json *member(Json &object, const char *key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string mergeOwnerChats(const std::optional<std::string> &current, Json &&backup,
                            const QString &ownerId) {
  const std::string owner = ownerId.toStdString();
  Json now = Json::object();
  if (current) {
    Json parsed = Json::parse(*current, nullptr, false);
    if (parsed.is_object())
      now = std::move(parsed);
  }
  Json out = Json::object();
  for (const char *key : {"contacts", "messages", "groups"})
    out[key] = mergeList(member(now, key), member(backup, key), owner);
  out["lastRead"] = mergeLastRead(member(now, "lastRead"), member(backup, "lastRead"), owner);
  for (auto it = now.begin(); it != now.end(); ++it)
    if (!out.contains(it.key()))
      out[it.key()] = std::move(it.value());
  return out.dump();
}

} // namespace tallowmark
