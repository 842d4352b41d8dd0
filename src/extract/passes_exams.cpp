/*
 * Declares the exams and lab results passes. An exam maps one BADANIA row into flat keys plus
 * nested vitals, body systems and prognosis objects. Lab results first read the whole WIZLABD
 * table and group its measurements by WIZ_ID. The items field then attaches, under measurements,
 * the group that matches each header's own WIZ_ID. Both passes take is_deleted from IS_DELETED and
 * filter incremental runs on TIME_CHG.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- exams: BADANIA, with vital signs, body systems and prognosis as nested objects
constexpr Column kExamColumns[] = {
    col("BADANIE_ID"), col("WIZ_ID"),     cast("DATA"),    quoted_cast("HOUR"), col("ANI_ID"),
    col("DOCTOR_ID"),  col("CHOROBA_ID"), col("BADANIE"),  col("TETNO"),        col("TEMP"),
    col("ODDECH"),     cast("WAGA"),      col("SKORA"),    col("OWLOS"),        col("UKL_POK"),
    col("UKL_ODDECH"), col("UKL_MOCZ"),   col("UKL_ROZR"), col("UKL_RUCH"),     col("UKL_NERW"),
    col("UKL_DOKR"),   col("ZM_PAT"),     col("DIAGNOZA"), col("ROKOWANIE"),    col("ROKOW_OPIS"),
    cast("TIME_CHG"),  col("IS_DELETED"),
};
// Pulse, temperature and respiration are optional integers written as JSON numbers, so NULL gives
// null. Weight is a cast column, written as text. The _raw keys carry each value as read, with no
// conversion.
constexpr Field kVitals[] = {
    number("pulse", "TETNO"),
    number("temperature_raw", "TEMP"),
    number("respiration", "ODDECH"),
    text("weight_raw", "WAGA"),
};
constexpr Field kSystems[] = {
    text("skin", "SKORA"),         text("coat", "OWLOS"),
    text("digestive", "UKL_POK"),  text("respiratory", "UKL_ODDECH"),
    text("urinary", "UKL_MOCZ"),   text("reproductive", "UKL_ROZR"),
    text("locomotor", "UKL_RUCH"), text("nervous", "UKL_NERW"),
    text("endocrine", "UKL_DOKR"), text("pathological", "ZM_PAT"),
};
constexpr Field kPrognosis[] = {text("level", "ROKOWANIE"), text("notes", "ROKOW_OPIS")};
// performed_at joins the cast DATA with HOUR; HOUR is quoted because it is a reserved word, and it
// is also cast to text. visit_ref and doctor_ref are optional integers written as decimal text.
constexpr Field kExam[] = {
    id_text("visit_ref", "WIZ_ID"),    date_time("performed_at", "DATA", "HOUR"),
    text("animal_ref", "ANI_ID"),      id_text("doctor_ref", "DOCTOR_ID"),
    text("disease_ref", "CHOROBA_ID"), text("exam_text", "BADANIE"),
    object("vitals", kVitals),         object("systems", kSystems),
    text("diagnosis", "DIAGNOZA"),     object("prognosis", kPrognosis),
};

// ---- lab results: WIZLABM headers, each with its visit's WIZLABD measurements
constexpr Column kMeasurementColumns[] = {
    col("WIZ_ID"),   col("WSKAZNIK_ID"), col("INDEX_NAME"), col("JM"),       col("I_VALUE"),
    cast("D_VALUE"), col("T_VALUE"),     col("B_VALUE"),    col("IN_RANGE"), cast("MIN_VAL"),
    cast("MAX_VAL"), col("OPIS"),        col("IS_DELETED"),
};
// value_text takes T_VALUE's clean text, else B_VALUE's, and a failing read of either counts as
// absent. in_range is a JSON number, not a flag.
constexpr Field kMeasurement[] = {
    text("indicator_ref", "WSKAZNIK_ID"),
    text("name", "INDEX_NAME"),
    text("unit", "JM"),
    number("value_int", "I_VALUE"),
    text("value_num", "D_VALUE"),
    text_or_column("value_text", "T_VALUE", /*fallback=*/"B_VALUE"),
    number("in_range", "IN_RANGE"),
    text("min", "MIN_VAL"),
    text("max", "MAX_VAL"),
    text("note", "OPIS"),
};
// A row whose IS_DELETED flag is true is dropped before its other columns are read. The key is
// WIZ_ID read as an optional integer in decimal, so a WIZ_ID of 42 groups under "42", and a value
// of any other kind is a read error.
constexpr DetailSpec kMeasurements{
    .table = "WIZLABD",
    .columns = kMeasurementColumns,
    .key_column = "WIZ_ID",
    .skip_flag = "IS_DELETED",
    .fields = kMeasurement,
    .key_read = KeyRead::Int,
};

constexpr Column kLabResultColumns[] = {
    col("WIZ_ID"),    col("ANI_ID"), col("CUST_ID"),       cast("DATA"),      cast("GODZ"),
    col("DOCTOR_ID"), col("STATUS"), col("CUST_INFORMED"), col("IS_DELETED"), cast("TIME_CHG"),
};
// The measurements key reads the header's WIZ_ID the same way as the detail key, so header 42
// meets the rows grouped under "42".
constexpr Field kLabResult[] = {
    id_text("visit_ref", "WIZ_ID"),
    text("animal_ref", "ANI_ID"),
    text("customer_ref", "CUST_ID"),
    date_time("collected_at", "DATA", "GODZ"),
    id_text("doctor_ref", "DOCTOR_ID"),
    number("status", "STATUS"),
    flag("customer_informed", "CUST_INFORMED"),
    items("measurements", "WIZ_ID"),
};

}  // namespace

const PassSpec kExamsPass{
    .key = "exams",
    .entity = "exam",
    .table = "BADANIA",
    .columns = kExamColumns,
    .id_column = "BADANIE_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .deleted_column = "IS_DELETED",
    .fields = kExam,
};

// The id is WIZ_ID as a required integer, read first, before the data. The same column also gives
// visit_ref and the key for the measurements.
const PassSpec kLabResultsPass{
    .key = "lab_results",
    .entity = "lab_result",
    .table = "WIZLABM",
    .columns = kLabResultColumns,
    .id_column = "WIZ_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .deleted_column = "IS_DELETED",
    .fields = kLabResult,
    .detail = &kMeasurements,
};

}  // namespace velmora::extract
