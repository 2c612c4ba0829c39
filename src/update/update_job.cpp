#include "update/update_job.h"

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "platform/files.h"

namespace dokel::update {

Status readValue(const json::Value& value, UpdateJob& out) {
  return json::ObjectReader(value)
      .member("port", out.Port)
      .member("kind", out.Kind)
      .member("installer", out.Installer)
      .member("relaunch", out.Relaunch)
      .member("exitFirst", out.ExitFirst)
      .member("logPath", out.LogPath)
      .status();
}

std::string encodeUpdateJob(const UpdateJob& job) {
  nlohmann::ordered_json j;
  j["port"] = job.Port;
  j["kind"] = job.Kind;
  j["installer"] = job.Installer;
  j["relaunch"] = job.Relaunch;
  j["exitFirst"] = job.ExitFirst;
  j["logPath"] = job.LogPath;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<UpdateJob> readUpdateJob(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (!text) return fail(text.error());
  auto value = json::parseFirstValue(*text);
  if (!value) return fail(value.error());
  if (!value->is_object())
    return fail("job: expected an object, found " + json::describeKind(*value));
  UpdateJob job;
  if (auto read = readValue(*value, job); !read) return fail(read.error());
  return job;
}

}  // namespace dokel::update
