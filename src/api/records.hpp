/*
 * Declares plain reply records, each with a fields() tuple that maps a JSON key to a member in
 * tuple order. The json layer reads and writes records through that tuple. kOmitEmpty marks keys
 * that are left out when the member is empty, false or zero. List wraps vectors so that a list the
 * reply never filled stays distinct from an empty one. The status words name the service states
 * the code branches on.
 */
#pragma once
// The platform's reply records shared by the command line, the deploy paths and the agent
// tools. Field order, keys and the omit-when-empty flags are part of the tools' output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"

namespace zelmor::api {

// Callers test has_value before iterating; resolve's firstOf, for example, treats an unfilled List
// as no rows.
template <class T>
using List = std::optional<std::vector<T>>;  // null when the reply never filled it

// The words of a service's "status" that the program acts on. The platform sends others as
// well; they count as still in progress.
inline constexpr std::string_view kServiceRunning = "running";
inline constexpr std::string_view kServiceStarting = "starting";
inline constexpr std::string_view kServiceProvisioning = "provisioning";
inline constexpr std::string_view kServiceFailed = "failed";

// This row of GET /api/services is what resolveService matches, by ID or Slug.
struct serviceSummary {
  std::string ID, Name, Slug, Image, Status;
  bool Private = false;
  std::string URL;
  static constexpr auto fields() {
    using S = serviceSummary;
    return std::tuple{json::field("id", &S::ID),         json::field("name", &S::Name),
                      json::field("slug", &S::Slug),     json::field("image", &S::Image),
                      json::field("status", &S::Status), json::field("private", &S::Private),
                      json::field("url", &S::URL)};
  }
};

// Every field is a string without an omit flag, so each key is written even when it is empty.
struct unifiedSvc {
  std::string Kind, SourceType, Slug, Status, URL, ProjectID, PrivateName;
  static constexpr auto fields() {
    using S = unifiedSvc;
    return std::tuple{json::field("kind", &S::Kind),
                      json::field("source_type", &S::SourceType),
                      json::field("slug", &S::Slug),
                      json::field("status", &S::Status),
                      json::field("url", &S::URL),
                      json::field("project_id", &S::ProjectID),
                      json::field("private_name", &S::PrivateName)};
  }
};

// Both counts start at 0 until a reply fills them.
struct resourceCounts {
  int64_t Apps = 0, Services = 0;
  static constexpr auto fields() {
    using S = resourceCounts;
    return std::tuple{json::field("apps", &S::Apps), json::field("services", &S::Services)};
  }
};

// The nested resourceCounts is read and written through its own fields(), just like a top-level
// record.
struct projectSummary {
  std::string ID, Name, Slug, Description, Role;
  resourceCounts ResourceCounts;
  static constexpr auto fields() {
    using S = projectSummary;
    return std::tuple{json::field("id", &S::ID),     json::field("name", &S::Name),
                      json::field("slug", &S::Slug), json::field("description", &S::Description),
                      json::field("role", &S::Role), json::field("resource_counts", &S::ResourceCounts)};
  }
};

struct projectServiceRef {
  std::string Slug, Kind, Status;
  static constexpr auto fields() {
    using S = projectServiceRef;
    return std::tuple{json::field("slug", &S::Slug), json::field("kind", &S::Kind), json::field("status", &S::Status)};
  }
};

struct projectDomainRef {
  std::string Domain;
  bool Verified = false;
  static constexpr auto fields() {
    using S = projectDomainRef;
    return std::tuple{json::field("domain", &S::Domain), json::field("verified", &S::Verified)};
  }
};

// Services and Domains stay null when the reply never filled them, so a project with no services
// can be told apart from a reply that lacked the key.
struct projectDetail {
  std::string ID, Name, Slug, Description, Role;
  List<projectServiceRef> Services;
  List<projectDomainRef> Domains;
  static constexpr auto fields() {
    using S = projectDetail;
    return std::tuple{json::field("id", &S::ID),          json::field("name", &S::Name),
                      json::field("slug", &S::Slug),      json::field("description", &S::Description),
                      json::field("role", &S::Role),      json::field("services", &S::Services),
                      json::field("domains", &S::Domains)};
  }
};

// One shape serves listEnvironments, getEnvironment and the createEnvironment reply.
struct envRow {
  std::string ID, ProjectID, Name, Type, SourceBranch;
  bool AutoDeploy = false;
  std::string Status;
  static constexpr auto fields() {
    using S = envRow;
    return std::tuple{json::field("id", &S::ID),
                      json::field("project_id", &S::ProjectID),
                      json::field("name", &S::Name),
                      json::field("type", &S::Type),
                      json::field("source_branch", &S::SourceBranch),
                      json::field("auto_deploy", &S::AutoDeploy),
                      json::field("status", &S::Status)};
  }
};

// BuildTime and IsSecret have no omit flag, so false is written explicitly as false.
struct serviceVar {
  std::string Key, Value;
  bool BuildTime = false, IsSecret = false;
  static constexpr auto fields() {
    using S = serviceVar;
    return std::tuple{json::field("key", &S::Key), json::field("value", &S::Value),
                      json::field("build_time", &S::BuildTime), json::field("is_secret", &S::IsSecret)};
  }
};

struct dnsRecord {
  std::string Type, Name, Value;
  static constexpr auto fields() {
    using S = dnsRecord;
    return std::tuple{json::field("type", &S::Type), json::field("name", &S::Name), json::field("value", &S::Value)};
  }
};

// resolveDomain matches this row by ID or Domain. DNS stays null when the reply never filled it.
struct domainRow {
  std::string ID, Domain;
  bool Verified = false;
  List<dnsRecord> DNS;
  static constexpr auto fields() {
    using S = domainRow;
    return std::tuple{json::field("id", &S::ID), json::field("domain", &S::Domain),
                      json::field("verified", &S::Verified), json::field("dns", &S::DNS)};
  }
};

// Timestamps stay as the reply's strings. A row with only created_at set writes no started_at or
// finished_at key, while created_at is always written.
struct buildRow {
  std::string ID, CommitSHA, Builder, Status, SourceType, CreatedAt, StartedAt, FinishedAt;
  static constexpr auto fields() {
    using S = buildRow;
    return std::tuple{json::field("id", &S::ID),
                      json::field("commit_sha", &S::CommitSHA),
                      json::field("builder", &S::Builder),
                      json::field("status", &S::Status),
                      json::field("source_type", &S::SourceType),
                      json::field("created_at", &S::CreatedAt),
                      json::field("started_at", &S::StartedAt, json::kOmitEmpty),
                      json::field("finished_at", &S::FinishedAt, json::kOmitEmpty)};
  }
};

// An empty ActivatedAt and a false HasLogs are both dropped, so output never shows has_logs as
// false.
struct releaseRow {
  std::string ID, Status, BuildID, CommitSHA, Environment, CreatedAt, ActivatedAt;
  bool HasLogs = false;
  static constexpr auto fields() {
    using S = releaseRow;
    return std::tuple{json::field("id", &S::ID),
                      json::field("status", &S::Status),
                      json::field("build_id", &S::BuildID),
                      json::field("commit_sha", &S::CommitSHA),
                      json::field("environment", &S::Environment),
                      json::field("created_at", &S::CreatedAt),
                      json::field("activated_at", &S::ActivatedAt, json::kOmitEmpty),
                      json::field("has_logs", &S::HasLogs, json::kOmitEmpty)};
  }
};

// The three filter fields are omitted at their zero values. For example, Filtered false with 0
// lines matched and 0 scanned writes only logs and status.
struct logsOutput {
  std::string Logs, Status;
  bool Filtered = false;
  int64_t LinesMatched = 0, LinesScanned = 0;
  static constexpr auto fields() {
    using S = logsOutput;
    return std::tuple{json::field("logs", &S::Logs), json::field("status", &S::Status),
                      json::field("filtered", &S::Filtered, json::kOmitEmpty),
                      json::field("lines_matched", &S::LinesMatched, json::kOmitEmpty),
                      json::field("lines_scanned", &S::LinesScanned, json::kOmitEmpty)};
  }
};

// Success is always written, even when false; Truncated and Error appear only when set. The member
// named Error is a plain string, not the base Error type.
struct execOutput {
  std::string Output;
  bool Success = false, Truncated = false;
  std::string Error;
  static constexpr auto fields() {
    using S = execOutput;
    return std::tuple{json::field("output", &S::Output), json::field("success", &S::Success),
                      json::field("truncated", &S::Truncated, json::kOmitEmpty),
                      json::field("error", &S::Error, json::kOmitEmpty)};
  }
};

// Error and ErrorCode are each dropped independently when empty, so a row may carry a code without
// a message.
struct buildLogsOutput {
  std::string Logs, Status, Error, ErrorCode;
  static constexpr auto fields() {
    using S = buildLogsOutput;
    return std::tuple{json::field("logs", &S::Logs), json::field("status", &S::Status),
                      json::field("error", &S::Error, json::kOmitEmpty),
                      json::field("error_code", &S::ErrorCode, json::kOmitEmpty)};
  }
};

}  // namespace zelmor::api
