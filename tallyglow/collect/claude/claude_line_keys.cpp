#include "tallyglow/collect/claude/claude_line_keys.h"

#include "tallyglow/collect/reading/json_repair.h"

namespace collect {
namespace {

ClaudeReplyKeys replyKeys(const Value& reply) {
  ClaudeReplyKeys keys;
  keys.Type = asString(reply["type"]);
  keys.Timestamp = asString(reply["timestamp"]);
  keys.SessionID = asString(reply["sessionId"]);
  keys.RequestID = asString(reply["requestId"]);
  keys.Cwd = asString(reply["cwd"]);
  const Value message = asObject(reply["message"]);
  keys.HasMessage = message.present();
  keys.MessageID = asString(message["id"]);
  keys.Model = asString(message["model"]);
  const Value usage = asObject(message["usage"]);
  keys.HasUsage = usage.present();
  keys.InputTokens = asInt(usage["input_tokens"]);
  keys.CacheWriteTokens = asInt(usage["cache_creation_input_tokens"]);
  keys.CacheReadTokens = asInt(usage["cache_read_input_tokens"]);
  keys.OutputTokens = asInt(usage["output_tokens"]);
  return keys;
}

// The skim keeps the last of duplicate keys, as the full parse does: a key
// seen again first clears what its earlier value set.
bool skimUsage(skim::Value value, skim::Level level, ClaudeReplyKeys& keys) {
  keys.InputTokens = keys.CacheWriteTokens = keys.CacheReadTokens = keys.OutputTokens = 0;
  return skim::object(value, level, keys.HasUsage, [&](std::string_view key, skim::Value count, skim::Level at) {
    if (key == "input_tokens") return skim::integer(count, at, keys.InputTokens);
    if (key == "cache_creation_input_tokens") return skim::integer(count, at, keys.CacheWriteTokens);
    if (key == "cache_read_input_tokens") return skim::integer(count, at, keys.CacheReadTokens);
    if (key == "output_tokens") return skim::integer(count, at, keys.OutputTokens);
    return skim::skip(count, at);
  });
}

bool skimMessage(skim::Value value, skim::Level level, ClaudeReplyKeys& keys) {
  keys.MessageID = keys.Model = {};
  keys.HasUsage = false;
  keys.InputTokens = keys.CacheWriteTokens = keys.CacheReadTokens = keys.OutputTokens = 0;
  return skim::object(value, level, keys.HasMessage, [&](std::string_view key, skim::Value member, skim::Level at) {
    if (key == "id") return skim::text(member, at, keys.MessageID);
    if (key == "model") return skim::text(member, at, keys.Model);
    if (key == "usage") return skimUsage(member, at, keys);
    return skim::skip(member, at);
  });
}

// A key of a reply; `handled` is false for keys that are not a reply's.
bool skimReplyKey(std::string_view key, skim::Value value, skim::Level level, ClaudeReplyKeys& keys, bool& handled) {
  handled = true;
  if (key == "type") return skim::text(value, level, keys.Type);
  if (key == "timestamp") return skim::text(value, level, keys.Timestamp);
  if (key == "sessionId") return skim::text(value, level, keys.SessionID);
  if (key == "requestId") return skim::text(value, level, keys.RequestID);
  if (key == "cwd") return skim::text(value, level, keys.Cwd);
  if (key == "message") return skimMessage(value, level, keys);
  handled = false;
  return true;
}

bool skimData(skim::Value value, skim::Level level, ClaudeLineKeys& keys) {
  keys.DataType = {};
  keys.HasNested = false;
  keys.Nested = {};
  bool isObject = false;
  return skim::object(value, level, isObject, [&](std::string_view key, skim::Value member, skim::Level at) {
    if (key == "type") return skim::text(member, at, keys.DataType);
    if (key != "message") return skim::skip(member, at);
    keys.Nested = {};
    return skim::object(member, at, keys.HasNested, [&](std::string_view name, skim::Value field, skim::Level in) {
      bool handled = false;
      const bool valid = skimReplyKey(name, field, in, keys.Nested, handled);
      return handled ? valid : skim::skip(field, in);
    });
  });
}

}  // namespace

ClaudeLineKeys claudeLineKeys(const Value& line) {
  ClaudeLineKeys keys;
  keys.Line = replyKeys(line);
  const Value data = asObject(line["data"]);
  keys.DataType = asString(data["type"]);
  const Value nested = asObject(data["message"]);
  keys.HasNested = nested.present();
  if (keys.HasNested) keys.Nested = replyKeys(nested);
  return keys;
}

ClaudeLineSkimmer::Outcome ClaudeLineSkimmer::skim(std::string_view line, size_t readable, ClaudeLineKeys& keys) {
  keys = {};
  simdjson::ondemand::object root;
  skim::Level top;
  switch (m_skimmer.start(line, readable, root, top)) {
    case JsonSkimmer::Root::other:
      return Outcome::other;
    case JsonSkimmer::Root::invalid:
      return Outcome::invalid;
    case JsonSkimmer::Root::object:
      break;
  }
  const bool valid = skim::fields(root, top, [&](std::string_view key, skim::Value value, skim::Level level) {
    bool handled = false;
    const bool read = skimReplyKey(key, value, level, keys.Line, handled);
    if (handled) return read;
    return key == "data" ? skimData(value, level, keys) : skim::skip(value, level);
  });
  return valid && m_skimmer.atEnd() ? Outcome::object : Outcome::invalid;
}

bool ClaudeLineSkimmer::read(std::string_view line, size_t readable, ClaudeLineKeys& keys) {
  const Outcome outcome = skim(line, readable, keys);
  if (outcome != Outcome::invalid) return outcome == Outcome::object;
  // Only a line that fails is looked at again: valid lines pay nothing.
  if (!repairJsonText(line, m_repaired)) return false;
  m_repaired.reserve(m_repaired.size() + simdjson::SIMDJSON_PADDING);
  return skim(m_repaired, m_repaired.capacity(), keys) == Outcome::object;
}

}  // namespace collect
