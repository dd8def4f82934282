/*
 * Renders the certificate's parts of the HTML page from the `certificate` object of a report's
 * JSON. Every public function returns an empty string when there is no such object. Every lookup
 * goes through field(), which gives a shared null for a missing key or for a parent that is not an
 * object. text() and fixed() print that null as a placeholder, so any part of the certificate may
 * be absent. Strings from the report pass through htmlEscape before entering markup, except that
 * the certificate number put into the CSS @page rule goes through cssString.
 * certificateUncertaintyHtml puts together the reference table, the per-channel uncertainty table
 * or the reason none is stated, the rule text and the statement of conformity.
 */
#include "record/certificate_sections.h"

#include <cstdio>
#include <string_view>

namespace quorin::record {

namespace {

using Json = nlohmann::ordered_json;

// Returns a reference to one static null, so lookups can be chained as field(field(x, "a"), "b")
// without checks, and the reference stays valid after return.
const Json& field(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// A text of the report, escaped; `absent` for null.
std::string text(const Json& value, const char* absent = "not stated") {
  // A number or any other non-string also prints `absent`. `absent` itself is inserted unescaped,
  // so it must already be valid HTML.
  return value.is_string() ? htmlEscape(value.get<std::string>()) : absent;
}

// For example, 12.3456 with 2 decimals gives "12.35". A null or a string gives `absent`.
std::string fixed(const Json& value, int decimals, const char* absent = "-") {
  if (!value.is_number()) return absent;
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", decimals, value.get<double>());
  return out;
}

const Json& certificate(const Json& report) {
  return field(report, "certificate");
}

// CSS string content: a certificate number is letters, digits, '-', '_', '.'.
std::string cssString(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '\n') continue;
    out += c;
  }
  return out;
}

// Two label and value pairs per table row. The values are inserted as given, so the caller escapes
// them.
std::string row(const std::string& k1, const std::string& v1, const std::string& k2,
                const std::string& v2) {
  return "<tr><th>" + k1 + "</th><td>" + v1 + "</td><th>" + k2 + "</th><td>" + v2 + "</td></tr>\n";
}

// With a tolerance of text "0.5", unit "counts" and 0.5 counts, the limit reads "the tolerance of
// ±0.5 counts (0.500 counts)". Any decisionRule other than "guarded", including none, gets the
// simple-acceptance text.
std::string ruleText(const Json& c) {
  const Json& tolerance = field(c, "tolerance");
  std::string limit = "the tolerance";
  if (tolerance.is_object()) {
    limit = "the tolerance of &plusmn;" + text(field(tolerance, "text"), "") + " " +
            (field(tolerance, "unit") == "counts" ? "counts" : "") + " (" +
            fixed(field(tolerance, "counts"), 3) + " counts)";
  }
  if (field(c, "decisionRule") == "guarded") {
    return "Guarded acceptance (ILAC-G8, guard band w = U): a channel passes when every as-left "
           "error plus its expanded uncertainty U lies within " +
           limit +
           ", fails when any error less its U lies outside it, and is otherwise "
           "indeterminate: no statement of conformity can be made for it.";
  }
  return "Simple acceptance (ILAC-G8, no guard band): a channel passes when its largest as-left "
         "error lies within " +
         limit +
         "; the measurement uncertainty is stated but not taken into the decision, so the "
         "risk of a false pass rises as an error nears the limit.";
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 text passes through unchanged.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool hasCertificateItems(const Json& report) {
  return certificate(report).is_object();
}

// The certificate number appears in the top-left margin only when it is a string. The page
// counters go top right on every page. The thead and tr rules repeat table headers and keep each
// row on a single page.
std::string certificatePageStyle(const Json& report) {
  const Json& c = certificate(report);
  if (!c.is_object()) return "";
  const Json& number = field(c, "number");
  const std::string prefix =
      number.is_string() ? "Certificate " + cssString(number.get<std::string>()) + "   " : "";
  return "@page { margin-top: 16mm;\n"
         "  @top-left { content: \"" +
         prefix +
         "\"; font-family: \"DejaVu Sans\", Arial, sans-serif; font-size: 8pt; }\n"
         "  @top-right { content: \"Page \" counter(page) \" of \" counter(pages); "
         "font-family: \"DejaVu Sans\", Arial, sans-serif; font-size: 8pt; } }\n"
         "thead { display: table-header-group; }\n"
         "tr { break-inside: avoid; }\n"
         ".issuer { font-size: 10pt; font-weight: bold; margin: 0; }\n"
         ".end { text-align: center; font-weight: bold; margin-top: 4mm; letter-spacing: 0.05em; "
         "}\n";
}

std::string certificateIssueHtml(const Json& report) {
  const Json& c = certificate(report);
  if (!c.is_object()) return "";
  const Json& lab = field(c, "lab");
  const Json& reference = field(c, "reference");
  const Json& procedure = field(c, "procedure");
  const Json& item = field(c, "item");
  const Json& environment = field(c, "environment");
  std::string html;
  // The issuer block appears only when the lab's name is a string; a missing address then prints
  // "not stated".
  if (field(lab, "name").is_string()) {
    html += "<p class=\"issuer\">" + text(field(lab, "name")) + "</p>\n<p>" +
            text(field(lab, "address")) + "</p>\n";
  }
  // The banner appears only when `overdue` is exactly true; a missing value or one that is not a
  // boolean shows nothing.
  if (field(reference, "overdue") == true) {
    html += "<div class=\"simulated\">The reference standard was past its due date (" +
            text(field(reference, "due")) +
            ") when this calibration was made: run with --allow-overdue-reference.</div>\n";
  }
  // An empty placeholder lets the environment cell name whichever value is missing. For example,
  // 21.46 and 45.6 give "21.5 °C, 46 %RH".
  const std::string temperature = fixed(field(environment, "temperatureCelsius"), 1, "");
  const std::string humidity = fixed(field(environment, "humidityPercent"), 0, "");
  html += "<h2>Certificate</h2>\n<table class=\"conditions\">\n";
  html += row("Certificate number", text(field(c, "number"), "none: no record was kept"),
              "Date of issue", text(field(c, "issued")));
  html += row("Item (serial or asset)", text(field(item, "serial")), "Customer",
              text(field(item, "customer")));
  // The version is printed only alongside a string id; a missing version then shows "not stated".
  html += row("Procedure",
              field(procedure, "id").is_string()
                  ? text(field(procedure, "id")) + ", version " + text(field(procedure, "version"))
                  : "not stated",
              "Station", text(field(c, "station")));
  html +=
      row("Operator", text(field(c, "operator")), "Environment",
          (temperature.empty() ? std::string("temperature not stated") : temperature + " &deg;C") +
              ", " + (humidity.empty() ? std::string("humidity not stated") : humidity + " %RH"));
  html += "</table>\n";
  return html;
}

namespace {

std::string referenceStandardHtml(const Json& report, const Json& reference) {
  std::string html = "<h2>Reference standard and traceability</h2>\n";
  if (!reference.is_object()) {
    return html + "<p>No reference standard stated: no station profile was given.</p>\n";
  }
  const Json& accuracy = field(reference, "accuracy");
  const bool overdue = field(reference, "overdue") == true;
  // The range index becomes the key into rangeAccuracy: index 2 looks up "2". A missing or
  // non-numeric index uses "-1".
  const Json& rangeIndex = field(field(report, "range"), "index");
  const std::string rangeKey = std::to_string(rangeIndex.is_number() ? rangeIndex.get<int>() : -1);
  html += "<table class=\"conditions\">\n";
  html += row("Model", text(field(reference, "model")), "Serial", text(field(reference, "serial")));
  html += row("Its certificate", text(field(reference, "certificate")), "Calibrated by",
              text(field(reference, "calibratedBy")));
  // An overdue due date is wrapped in the fail style and marked "(overdue)".
  html += row("Calibrated", text(field(reference, "calibrated")), "Due",
              (overdue ? "<span class=\"fail\">" : std::string()) + text(field(reference, "due")) +
                  (overdue ? " (overdue)</span>" : std::string()));
  // Any accuracy figure that is missing prints "-" in its place within the sentence.
  html += row("Accuracy",
              fixed(field(accuracy, "gainPpm"), 1) + " ppm of reading + " +
                  fixed(field(accuracy, "offsetMicrovolts"), 0) + " &micro;V + " +
                  fixed(field(accuracy, "inlCounts"), 2) + " counts INL",
              "Accuracy on this range",
              field(field(reference, "rangeAccuracy"), rangeKey.c_str()).is_object()
                  ? "its own figures (report: certificate.reference.rangeAccuracy)"
                  : "as above");
  return html + "</table>\n<p>" + text(field(reference, "traceability")) + "</p>\n";
}

// One row per selected channel: its largest expanded uncertainties, as left
// and as found, the test uncertainty ratio and the decision.
std::string uncertaintyTableHtml(const Json& report, const Json& uncertainty) {
  std::string html =
      "<table>\n<thead><tr><th class=\"n\">Channel</th><th class=\"n\">As left: largest "
      "U, k = 2 (counts)</th><th class=\"n\">(mV)</th><th class=\"n\">As found: largest U "
      "(counts)</th><th class=\"n\">Test uncertainty ratio</th><th>Decision</th></tr></thead>\n";
  const Json& spanVolts = field(field(report, "range"), "spanVolts");
  // A missing span counts as 0.
  const double span = spanVolts.is_number() ? spanVolts.get<double>() : 0;
  for (const auto& channel : field(report, "channels")) {
    // Only channels whose `selected` is the boolean true get a row; a missing or non-boolean value
    // skips the channel.
    if (!field(channel, "selected").is_boolean() || !channel["selected"].get<bool>()) continue;
    const Json& left = field(field(channel, "asLeft"), "largestExpandedCounts");
    const Json& found = field(field(channel, "asFound"), "largestExpandedCounts");
    // Any decision other than "pass", including "-" when none is given, is styled as a failure.
    const std::string decision = text(field(channel, "decision"), "-");
    // Counts become millivolts as U / 65536 × span × 1000. For example, 3 counts on a 10 V span
    // give "0.458".
    const Json mv = left.is_number() ? Json(left.get<double>() / 65536 * span * 1000) : Json();
    // A channel without a number is shown as 0.
    html += "<tr><td class=\"n\">" + std::to_string(channel.value("channel", 0)) +
            "</td><td class=\"n\">" + fixed(left, 2) + "</td><td class=\"n\">" + fixed(mv, 3) +
            "</td><td class=\"n\">" + fixed(found, 2) + "</td><td class=\"n\">" +
            fixed(field(channel, "testUncertaintyRatio"), 2) + "</td><td" +
            (decision == "pass" ? "" : " class=\"fail\"") + ">" + decision + "</td></tr>\n";
  }
  return html +
         "</table>\n<p class=\"note\">How it was obtained: " + text(field(uncertainty, "method")) +
         " Each point's components are in report.json. The test uncertainty ratio is the "
         "tolerance over the channel's largest as-left U.</p>\n";
}

}  // namespace

std::string certificateUncertaintyHtml(const Json& report) {
  const Json& c = certificate(report);
  if (!c.is_object()) return "";
  const Json& uncertainty = field(c, "uncertainty");
  std::string html = referenceStandardHtml(report, field(c, "reference"));
  html += "<h2>Measurement uncertainty and decision</h2>\n";
  // Only `stated` exactly true gives the table. Otherwise the method text is shown in the fail
  // style as the reason no uncertainty is stated.
  if (field(uncertainty, "stated") == true) {
    html += uncertaintyTableHtml(report, uncertainty);
  } else {
    html += "<p class=\"fail\">" + text(field(uncertainty, "method")) + "</p>\n";
  }
  html += "<p><b>Decision rule.</b> " + ruleText(c) + "</p>\n";
  const Json& decision = field(c, "decision");
  // The statement appears only when the run's decision is a string, and anything but "pass" is
  // styled as a failure.
  if (decision.is_string()) {
    html += "<p><b>Statement of conformity:</b> <span" +
            std::string(decision == "pass" ? "" : " class=\"fail\"") + ">" + text(decision) +
            "</span> for the channels judged, under the rule above.</p>\n";
  }
  return html;
}

std::string certificateClosingHtml(const Json& report) {
  const Json& c = certificate(report);
  if (!c.is_object()) return "";
  const Json& authoriser = field(c, "authoriser");
  // The title is appended only when it is a string. An empty result leaves "Authorised by" without
  // a name.
  std::string name = text(field(authoriser, "name"), "");
  if (field(authoriser, "title").is_string()) name += ", " + text(field(authoriser, "title"));
  return "<p>The results relate only to the item calibrated. This certificate shall not be "
         "reproduced other than in full without the written approval of the issuing "
         "laboratory.</p>\n"
         "<div class=\"signature\"><div>Authorised by" +
         (name.empty() ? std::string() : ": " + name) +
         "</div><div>Signature</div><div>Date of issue: " + text(field(c, "issued")) +
         "</div></div>\n<p class=\"end\">End of certificate " + text(field(c, "number"), "") +
         "</p>\n";
}

}  // namespace quorin::record
