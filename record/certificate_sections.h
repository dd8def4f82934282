// The parts of the certificate page that a run with a station profile (or
// any of the certificate's options) adds: the issuer, the number on every
// page, the item and the conditions, the reference and its traceability, the
// uncertainty and the decision rule, the signature and the end. Each reads
// the report's `certificate` object; a report without one gets none of them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorin::record {

// The text as HTML shows it: & < > " ' escaped.
std::string htmlEscape(std::string_view text);

// Whether the report carries the certificate's items.
bool hasCertificateItems(const nlohmann::ordered_json& report);

// Page rules: the number and "page x of y" in the margin of every page.
std::string certificatePageStyle(const nlohmann::ordered_json& report);

// Under the title: the lab, the number, the date of issue, a red line for an
// overdue reference, the item, the customer, the procedure, the operator and
// the environment.
std::string certificateIssueHtml(const nlohmann::ordered_json& report);

// After the result per channel: the reference and its traceability, the
// uncertainty per channel with its test uncertainty ratio and decision, how
// the uncertainty was obtained, and the decision rule.
std::string certificateUncertaintyHtml(const nlohmann::ordered_json& report);

// The signature block with the authoriser's name, the statement that the
// results relate only to the item calibrated, and the end of the certificate.
std::string certificateClosingHtml(const nlohmann::ordered_json& report);

}  // namespace quorin::record
