#include "extract/extraction_run.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <system_error>

#include "common/files.h"
#include "common/folder_guard.h"
#include "common/json.h"
#include "common/text.h"
#include "extract/bundle_text.h"
#include "extract/ndjson_writer.h"
#include "extract/pass_engine.h"
#include "extract/passes.h"

namespace velmora::extract {
namespace {

using OwnLoop = Result<PassResult> (*)(Connection&, NdjsonWriter&, const PassOptions&);

Result<PassResult> run_lookups(Connection& conn, NdjsonWriter& writer, const PassOptions&) {
  auto count = VV_TRY(extract_lookups(conn, writer, lookup_specs()));
  return PassResult{count, std::nullopt};
}

// A pass in run order: declared for the common row loop, or with a loop of its own (exactly one).
struct RunEntry {
  std::string_view key;
  const PassSpec* decl = nullptr;
  OwnLoop own = nullptr;
};

constexpr RunEntry kRunOrder[] = {
    {"lookups", nullptr, run_lookups},
    {"customers", &kCustomersPass},
    {"price_items", &kPriceItemsPass},
    {"animals", &kAnimalsPass},
    {"visits", &kVisitsPass},
    {"treatments", &kTreatmentsPass},
    {"prescriptions", &kPrescriptionsPass},
    {"exams", &kExamsPass},
    {"lab_results", &kLabResultsPass},
    {"treatment_cards", &kTreatmentCardsPass},
    {"vaccinations", &kVaccinationsPass},
    {"hospitalizations", &kHospitalizationsPass},
    {"observations", &kObservationsPass},
    {"epicrises", &kEpicrisesPass},
    {"invoices", &kInvoicesPass},
    {"payments", &kPaymentsPass},
    {"attachments", &kAttachmentsPass},
    {"price_tiers", &kPriceTiersPass},
    {"stock", &kStockPass},
    {"item_medical", &kItemMedicalPass},
    {"customer_prices", &kCustomerPricesPass},
    {"item_dosing", &kItemDosingPass},
};
// One pass per switch: a switch without its pass would be ignored, a pass without one never run.
static_assert(std::size(kRunOrder) == kEntityKeys.size());
static_assert(std::ranges::all_of(kEntityKeys, [](std::string_view key) {
  return std::ranges::find(kRunOrder, key, &RunEntry::key) != std::end(kRunOrder);
}));

// Steps 2 to 7 of one pass: its file, its rows, the flush. The writer is closed in every case.
Result<PassResult> run_one(Connection& conn, const RunEntry& entry, const PassOptions& options) {
  auto writer = VV_TRY(NdjsonWriter::open(options.output_dir, fill("{}.ndjson", entry.key)));
  Result<PassResult> result = entry.decl ? run_pass(conn, *writer, *entry.decl, options)
                                         : entry.own(conn, *writer, options);
  if (!result) return result;
  VV_TRY(writer->flush());
  return result;
}

// An earlier run's manifest goes, for good, before the first pass empties a file: a run stopped
// midway (killed, a power cut) then leaves a folder without one, which the upload refuses, instead
// of cut files beside counts and marks that the next incremental run would start from. A folder
// of that name is no manifest to anyone; it stays for the manifest step to report.
Result<void> remove_earlier_manifest(const std::filesystem::path& dir) {
  const auto path = dir / "manifest.json";
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory) {
    return {};
  }
  if (auto removed = remove_durably(path); !removed) {
    return fail(
        fill("Nie moge usunac poprzedniego manifestu {}: {}", path.string(), removed.error()));
  }
  return {};
}

Json marks_json(const std::map<std::string, std::optional<std::string>>& marks) {
  Json out = Json::object();
  for (const auto& [key, mark] : marks) out[key] = or_null(mark);
  return out;
}

}  // namespace

void emit_extract_progress(App& app, uint64_t step, uint64_t total, std::string_view entity,
                           std::string_view phase, std::optional<uint64_t> count) {
  Json payload = Json::object();
  payload["step"] = step;
  payload["total"] = total;
  payload["entity"] = entity;
  payload["phase"] = phase;
  payload["count"] = or_null(count);
  app.emit("extract:progress", payload);
}

Json build_manifest(const std::string& mode, int64_t now_ms, const Json& counts,
                    const Json& high_water_marks) {
  Json m = Json::object();
  m["counts"] = counts;
  m["extracted_at"] = format_extracted_at(now_ms < 0 ? 0 : now_ms / 1000);
  m["high_water_marks"] = high_water_marks;
  m["mode"] = mode;
  m["schema_version"] = "0.1";
  m["source_db_charset"] = "WIN1250";
  m["source_system"] = "ostrevo";
  return m;
}

Result<Json> write_extraction_bundle(App& app, const ExtractConfig& cfg, ConnectFn connect,
                                     const Clock& clock) {
  uint64_t total = 1;
  for (bool on : cfg.entities.on) total += on ? 1 : 0;
  uint64_t step = 0;

  auto conn = connect(cfg.conn);
  if (!conn) return fail(fill("Polaczenie nieudane: {}", conn.error()));
  std::error_code ec;
  std::filesystem::create_directories(cfg.output_dir, ec);
  if (!ec && !std::filesystem::is_directory(cfg.output_dir, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return fail(fill("Nie moge utworzyc katalogu wyjsciowego: {}", ec.message()));
  VV_TRY(remove_earlier_manifest(cfg.output_dir));

  const bool incremental = cfg.mode == "incremental" && cfg.high_water.has_value();
  auto config_base = app.config_base_dir();
  const std::filesystem::path config_folder = config_base ? *config_base : std::filesystem::path();
  std::map<std::string, uint64_t> counts;
  std::map<std::string, std::optional<std::string>> marks;
  Json errors = Json::array();

  for (const RunEntry& entry : kRunOrder) {
    if (!cfg.entities.enabled(entry.key)) continue;
    ++step;
    emit_extract_progress(app, step, total, entry.key, "start", std::nullopt);
    PassOptions options{cfg.output_dir, cfg.include_photos, cfg.include_attachments, std::nullopt,
                        config_folder};
    if (incremental && entry.decl && entry.decl->incremental) {
      auto mark = cfg.high_water->find(std::string(entry.key));
      if (mark != cfg.high_water->end()) options.mark = mark->second;
    }
    auto result = run_one(**conn, entry, options);
    if (!result) {
      emit_extract_progress(app, step, total, entry.key, "error", std::nullopt);
      errors.push_back(fill("{}: {}", entry.key, result.error()));
      continue;
    }
    counts[std::string(entry.key)] = result->count;
    if (entry.key != "lookups") marks[std::string(entry.key)] = result->mark;
    emit_extract_progress(app, step, total, entry.key, "done", result->count);
  }

  Json counts_json = Json::object();
  for (const auto& [key, n] : counts) counts_json[key] = n;
  Json marks_out = marks_json(marks);

  emit_extract_progress(app, total, total, "manifest", "start", std::nullopt);
  Json manifest = build_manifest(cfg.mode, clock.now_ms(), counts_json, marks_out);
  Result<void> written = [&]() -> Result<void> {
    auto writer = VV_TRY(NdjsonWriter::open(cfg.output_dir, "manifest.json"));
    if (auto r = writer->write(to_pretty(manifest)); !r) return r;
    return writer->flush();
  }();
  if (written) {
    emit_extract_progress(app, total, total, "manifest", "done", 1);
  } else {
    emit_extract_progress(app, total, total, "manifest", "error", std::nullopt);
    errors.push_back(fill("manifest: {}", written.error()));
  }

  Json report = Json::object();
  report["ok"] = errors.empty();
  report["bundle_path"] = cfg.output_dir;
  report["mode"] = cfg.mode;
  report["counts"] = counts_json;
  report["high_water_marks"] = marks_out;
  report["errors"] = errors;
  return report;
}

Result<Json> run_extraction_with(App& app, const ExtractConfig& cfg, const Platform& platform,
                                 const Clock& clock) {
  VV_TRY(windows_only_error(platform));
  // Two runs into one folder would empty each other's files; an upload would send half a bundle.
  auto claim = VV_TRY(claim_folder(cfg.output_dir, FolderUse::Extraction));
  return write_extraction_bundle(app, cfg, platform.connect, clock);
}

}  // namespace velmora::extract
