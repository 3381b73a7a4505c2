/*
 * Parses one input line into a PeerCommand using a single table, Specs, which maps each command
 * name to its ordered argument list and usage text. ParsePeerCommand skips leading blanks and
 * hands a line starting with '{' to ParseJson. Otherwise it splits the words itself. Both paths
 * look up the spec and pass each argument through Store, which fills the matching PeerCommand
 * field and validates seq and accept. JsonName supplies the JSON member name for each argument, so
 * both syntaxes share argument names, and every error message reuses the same usage strings.
 */
#include "tools/peer_command.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace qnchat_peer {

namespace {

// One tag per PeerCommand field an argument can fill; Store and JsonName each switch over every
// value.
enum class Arg {
  kHost,
  kUuid,
  kText,
  kSeq,
  kPath,
  kUrl,
  kDir,
  kNick,
  kSection,
  kPosition,
  kTelephone,
  kEmail,
  kAccept
};

// The order of args is the word order in the plain syntax; in JSON only the member names matter.
struct Spec {
  std::vector<Arg> args;  // the last one takes the rest of the line
  const char* usage;
};

// Built once on first call and shared. A command with an empty args list takes no arguments, so
// any words after it are ignored ("quit now" is quit).
const std::map<std::string, Spec>& Specs() {
  static const std::map<std::string, Spec> specs = {
      {"text", {{Arg::kHost, Arg::kUuid, Arg::kText}, "text <host> <uuid> <text...>"}},
      {"card", {{Arg::kHost, Arg::kUuid}, "card <host> <uuid>"}},
      {"setcard",
       {{Arg::kNick, Arg::kSection, Arg::kPosition, Arg::kTelephone, Arg::kEmail},
        "setcard <nick> <section> <position> <telephone> <email>"}},
      {"ping", {{Arg::kHost, Arg::kUuid}, "ping <host> <uuid>"}},
      {"recall", {{Arg::kSeq, Arg::kHost, Arg::kUuid}, "recall <seq> <host> <uuid>"}},
      {"recallpolicy", {{Arg::kAccept}, "recallpolicy accept|refuse"}},
      {"sendfile", {{Arg::kHost, Arg::kUuid, Arg::kPath}, "sendfile <host> <uuid> <path>"}},
      {"download", {{Arg::kUrl, Arg::kDir}, "download <url> <dir>"}},
      {"served", {{Arg::kSeq}, "served <seq>"}},
      {"share", {{Arg::kHost, Arg::kUuid}, "share <host> <uuid>"}},
      {"closeshare", {{}, "closeshare"}},
      {"watch", {{Arg::kUrl}, "watch <url>"}},
      {"unwatch", {{}, "unwatch"}},
      {"peers", {{}, "peers"}},
      {"quit", {{}, "quit"}},
  };
  return specs;
}

// The trailing return is reached only for a value outside the enum.
const char* JsonName(Arg arg) {
  switch (arg) {
    case Arg::kHost:
      return "hostName";
    case Arg::kUuid:
      return "uuid";
    case Arg::kText:
      return "text";
    case Arg::kSeq:
      return "seq";
    case Arg::kPath:
      return "path";
    case Arg::kUrl:
      return "url";
    case Arg::kDir:
      return "dir";
    case Arg::kNick:
      return "nickName";
    case Arg::kSection:
      return "section";
    case Arg::kPosition:
      return "position";
    case Arg::kTelephone:
      return "telephone";
    case Arg::kEmail:
      return "email";
    case Arg::kAccept:
      return "accept";
  }
  return "";
}

// Whole string in base 10: "42" gives 42 and "-7" gives -7, while "12abc" or an out-of-range value
// fails. strtoll skips leading whitespace, so " 42" also gives 42.
bool ParseSeq(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  // strtoll sets errno only on error, so it must be cleared first to detect ERANGE.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // end equal to the start means no digits were read; a non-NUL *end means trailing characters.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *out = value;
  return true;
}

// Fails only for a malformed seq or accept; every other argument is stored exactly as given.
bool Store(Arg arg, const std::string& value, PeerCommand* command) {
  switch (arg) {
    case Arg::kHost:
      command->hostName = value;
      return true;
    case Arg::kUuid:
      command->uuid = value;
      return true;
    case Arg::kText:
      command->text = value;
      return true;
    case Arg::kSeq:
      return ParseSeq(value, &command->seq);
    case Arg::kPath:
      command->path = value;
      return true;
    case Arg::kUrl:
      command->url = value;
      return true;
    case Arg::kDir:
      command->dir = value;
      return true;
    case Arg::kNick:
      command->nickName = value;
      return true;
    case Arg::kSection:
      command->section = value;
      return true;
    case Arg::kPosition:
      command->position = value;
      return true;
    case Arg::kTelephone:
      command->telephone = value;
      return true;
    case Arg::kEmail:
      command->email = value;
      return true;
    case Arg::kAccept:
      // Three spellings each way; any other word, such as "yes", fails with the usage line.
      if (value == "accept" || value == "1" || value == "true") {
        command->accept = true;
        return true;
      }
      if (value == "refuse" || value == "0" || value == "false") {
        command->accept = false;
        return true;
      }
      return false;
  }
  return false;
}

// '\r' and '\n' count as blanks, so a CRLF line still splits into words and a CR-only line counts
// as blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Members not named in the spec are ignored. Errors name the missing or malformed member and add
// the usage line.
bool ParseJson(const std::string& line, PeerCommand* command, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &root, &errors) || !root.isObject()) {
    *error = "not a JSON object";
    return false;
  }
  // A missing member reads as null, which fails isString like a non-string does.
  if (!root["command"].isString()) {
    *error = "missing \"command\"";
    return false;
  }
  command->name = root["command"].asString();
  auto spec = Specs().find(command->name);
  if (spec == Specs().end()) {
    *error = "unknown command";
    return false;
  }
  // Each argument must be a JSON string, except that seq may also be an integer and accept a
  // boolean; those two bypass Store. Example:
  // {"command":"recall","seq":5,"hostName":"a","uuid":"b"} sets seq to 5 directly. An empty string
  // is accepted here, unlike in the word syntax.
  for (Arg arg : spec->second.args) {
    const Json::Value& value = root[JsonName(arg)];
    std::string text;
    if (value.isString()) {
      text = value.asString();
    } else if (value.isIntegral() && arg == Arg::kSeq) {
      command->seq = value.asInt64();
      continue;
    } else if (value.isBool() && arg == Arg::kAccept) {
      command->accept = value.asBool();
      continue;
    } else {
      *error = std::string("missing \"") + JsonName(arg) + "\"; usage: " + spec->second.usage;
      return false;
    }
    if (!Store(arg, text, command)) {
      *error = std::string("bad \"") + JsonName(arg) + "\"; usage: " + spec->second.usage;
      return false;
    }
  }
  return true;
}

}  // namespace

// Unknown names give an empty string rather than null, so callers can print the result directly.
const char* PeerCommandUsage(const std::string& name) {
  auto spec = Specs().find(name);
  return spec == Specs().end() ? "" : spec->second.usage;
}

// Resets *command first, so no field survives from an earlier call.
bool ParsePeerCommand(const std::string& line, PeerCommand* command, std::string* error) {
  *command = PeerCommand();
  size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  // A blank line returns true with an empty name and leaves *error untouched.
  if (pos == line.size()) return true;
  // Leading blanks are dropped before JSON parsing; trailing blanks are left to the JSON reader.
  if (line[pos] == '{') return ParseJson(line.substr(pos), command, error);

  size_t end = pos;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  // The lookup is exact, so command names are case-sensitive: "Text" is unknown.
  command->name = line.substr(pos, end - pos);
  auto spec = Specs().find(command->name);
  if (spec == Specs().end()) {
    *error = "unknown command";
    return false;
  }
  pos = end;
  const std::vector<Arg>& args = spec->second.args;
  // Trace of "text h u hello  world": name "text", host "h", uuid "u", and text "hello  world"
  // with its double blank kept, because the last argument takes the rest of the line.
  for (size_t i = 0; i < args.size(); ++i) {
    // Exactly one blank separates the words, so that the rest of the line
    // keeps its own leading blanks.
    if (pos < line.size()) ++pos;
    std::string value;
    if (i + 1 == args.size()) {
      // A line that ends right after the previous word yields an empty value here, which fails
      // below with the usage line.
      value = line.substr(std::min(pos, line.size()));
      // A line ending in CR (a terminal or a script from elsewhere) keeps no CR.
      if (!value.empty() && value.back() == '\r') value.pop_back();
      pos = line.size();
    } else {
      end = pos;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      // Two blanks before a middle word give an empty word, so "text a  b hi" fails. Before the
      // last argument, the extra blank stays in that argument's value instead.
      value = line.substr(pos, end - pos);
      pos = end;
    }
    // Empty values fail for every argument, so a missing argument is reported through the usage
    // line rather than stored as empty.
    if (value.empty() || !Store(args[i], value, command)) {
      *error = std::string("usage: ") + spec->second.usage;
      return false;
    }
  }
  return true;
}

}  // namespace qnchat_peer
