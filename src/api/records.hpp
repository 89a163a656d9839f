#pragma once
// The platform's reply records shared by the command line, the deploy paths and the agent
// tools. Field order, keys and the omit-when-empty flags are part of the tools' output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace zelmor::api {

template <class T>
using List = std::optional<std::vector<T>>;  // null when the reply never filled it

struct serviceSummary {
  std::string id, name, slug, image, status;
  bool private_ = false;
  std::string url;
  static constexpr auto fields() {
    using S = serviceSummary;
    return std::tuple{json::field("id", &S::id),         json::field("name", &S::name),
                      json::field("slug", &S::slug),     json::field("image", &S::image),
                      json::field("status", &S::status), json::field("private", &S::private_),
                      json::field("url", &S::url)};
  }
};

struct unifiedSvc {
  std::string kind, source_type, slug, status, url, project_id, private_name;
  static constexpr auto fields() {
    using S = unifiedSvc;
    return std::tuple{json::field("kind", &S::kind),
                      json::field("source_type", &S::source_type),
                      json::field("slug", &S::slug),
                      json::field("status", &S::status),
                      json::field("url", &S::url),
                      json::field("project_id", &S::project_id),
                      json::field("private_name", &S::private_name)};
  }
};

struct resourceCounts {
  int64_t apps = 0, services = 0;
  static constexpr auto fields() {
    using S = resourceCounts;
    return std::tuple{json::field("apps", &S::apps), json::field("services", &S::services)};
  }
};

struct projectSummary {
  std::string id, name, slug, description, role;
  resourceCounts resource_counts;
  static constexpr auto fields() {
    using S = projectSummary;
    return std::tuple{json::field("id", &S::id),     json::field("name", &S::name),
                      json::field("slug", &S::slug), json::field("description", &S::description),
                      json::field("role", &S::role), json::field("resource_counts", &S::resource_counts)};
  }
};

struct projectServiceRef {
  std::string slug, kind, status;
  static constexpr auto fields() {
    using S = projectServiceRef;
    return std::tuple{json::field("slug", &S::slug), json::field("kind", &S::kind), json::field("status", &S::status)};
  }
};

struct projectDomainRef {
  std::string domain;
  bool verified = false;
  static constexpr auto fields() {
    using S = projectDomainRef;
    return std::tuple{json::field("domain", &S::domain), json::field("verified", &S::verified)};
  }
};

struct projectDetail {
  std::string id, name, slug, description, role;
  List<projectServiceRef> services;
  List<projectDomainRef> domains;
  static constexpr auto fields() {
    using S = projectDetail;
    return std::tuple{json::field("id", &S::id),          json::field("name", &S::name),
                      json::field("slug", &S::slug),      json::field("description", &S::description),
                      json::field("role", &S::role),      json::field("services", &S::services),
                      json::field("domains", &S::domains)};
  }
};

struct envRow {
  std::string id, project_id, name, type, source_branch;
  bool auto_deploy = false;
  std::string status;
  static constexpr auto fields() {
    using S = envRow;
    return std::tuple{json::field("id", &S::id),
                      json::field("project_id", &S::project_id),
                      json::field("name", &S::name),
                      json::field("type", &S::type),
                      json::field("source_branch", &S::source_branch),
                      json::field("auto_deploy", &S::auto_deploy),
                      json::field("status", &S::status)};
  }
};

struct serviceVar {
  std::string key, value;
  bool build_time = false, is_secret = false;
  static constexpr auto fields() {
    using S = serviceVar;
    return std::tuple{json::field("key", &S::key), json::field("value", &S::value),
                      json::field("build_time", &S::build_time), json::field("is_secret", &S::is_secret)};
  }
};

struct dnsRecord {
  std::string type, name, value;
  static constexpr auto fields() {
    using S = dnsRecord;
    return std::tuple{json::field("type", &S::type), json::field("name", &S::name), json::field("value", &S::value)};
  }
};

struct domainRow {
  std::string id, domain;
  bool verified = false;
  List<dnsRecord> dns;
  static constexpr auto fields() {
    using S = domainRow;
    return std::tuple{json::field("id", &S::id), json::field("domain", &S::domain),
                      json::field("verified", &S::verified), json::field("dns", &S::dns)};
  }
};

struct buildRow {
  std::string id, commit_sha, builder, status, source_type, created_at, started_at, finished_at;
  static constexpr auto fields() {
    using S = buildRow;
    return std::tuple{json::field("id", &S::id),
                      json::field("commit_sha", &S::commit_sha),
                      json::field("builder", &S::builder),
                      json::field("status", &S::status),
                      json::field("source_type", &S::source_type),
                      json::field("created_at", &S::created_at),
                      json::field("started_at", &S::started_at, json::omitempty),
                      json::field("finished_at", &S::finished_at, json::omitempty)};
  }
};

struct releaseRow {
  std::string id, status, build_id, commit_sha, environment, created_at, activated_at;
  bool has_logs = false;
  static constexpr auto fields() {
    using S = releaseRow;
    return std::tuple{json::field("id", &S::id),
                      json::field("status", &S::status),
                      json::field("build_id", &S::build_id),
                      json::field("commit_sha", &S::commit_sha),
                      json::field("environment", &S::environment),
                      json::field("created_at", &S::created_at),
                      json::field("activated_at", &S::activated_at, json::omitempty),
                      json::field("has_logs", &S::has_logs, json::omitempty)};
  }
};

struct logsOutput {
  std::string logs, status;
  bool filtered = false;
  int64_t lines_matched = 0, lines_scanned = 0;
  static constexpr auto fields() {
    using S = logsOutput;
    return std::tuple{json::field("logs", &S::logs), json::field("status", &S::status),
                      json::field("filtered", &S::filtered, json::omitempty),
                      json::field("lines_matched", &S::lines_matched, json::omitempty),
                      json::field("lines_scanned", &S::lines_scanned, json::omitempty)};
  }
};

struct execOutput {
  std::string output;
  bool success = false, truncated = false;
  std::string error;
  static constexpr auto fields() {
    using S = execOutput;
    return std::tuple{json::field("output", &S::output), json::field("success", &S::success),
                      json::field("truncated", &S::truncated, json::omitempty),
                      json::field("error", &S::error, json::omitempty)};
  }
};

struct buildLogsOutput {
  std::string logs, status, error, error_code;
  static constexpr auto fields() {
    using S = buildLogsOutput;
    return std::tuple{json::field("logs", &S::logs), json::field("status", &S::status),
                      json::field("error", &S::error, json::omitempty),
                      json::field("error_code", &S::error_code, json::omitempty)};
  }
};

}  // namespace zelmor::api
