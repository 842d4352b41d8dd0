/*
 * Defines two passes: animals from ANIMALS and visits from WIZYTY, each built from a column list,
 * a field list in key order and a PassSpec. Animal records group allergy and identification
 * columns into nested objects and map SEX to a label. They take their photo through a file hook
 * rather than a plain field. Visit records join separate date and time columns into single
 * timestamps and group clinical notes and related ids into objects. Animals use a text id and
 * visits an integer id, and both name TIME_CHG as the change column.
 */
#include <array>

#include "extract/passes.h"
#include "extract/photo_files.h"

namespace velmora::extract {
namespace {

// ---- animals
constexpr Column kAnimalColumns[] = {
    col("ANI_ID"),       col("CUST_ID"),      col("DOCTOR_ID"),    col("NAZWA"),
    col("GATUNEK"),      col("RASA"),         col("MASC"),         col("SEX"),
    cast("DATA_UR"),     col("MIEJSCE_UR"),   col("ZYWE"),         cast("DATA_ZGONU"),
    col("POWOD_ZGO"),    cast("WAGA"),        col("INDEXEL"),      cast("INDEXEL_DATA"),
    col("CHIP_MIEJSCE"), col("PASZPORT"),     cast("PASZP_DATA"),  col("TATOO"),
    col("REPROD"),       col("PLODNY"),       col("HAS_ALERGY"),   col("ALERGY_INFO"),
    col("CHRONIC_INFO"), col("MED_TAKEN"),    col("OPIS"),         col("ZNAKI"),
    cast("NEXT_WIZ"),    cast("NEXT_SZCZEP"), cast("LAST_SZCZEP"), col("STATUS"),
    cast("CREATE_DT"),   cast("TIME_CHG"),
};
constexpr Field kAllergies[] = {flag("has", "HAS_ALERGY"), text("info", "ALERGY_INFO")};
constexpr Field kIdentification[] = {
    text("microchip", "INDEXEL"),
    text("microchip_date", "INDEXEL_DATA"),
    text("microchip_place", "CHIP_MIEJSCE"),
    text("passport", "PASZPORT"),
    text("passport_date", "PASZP_DATA"),
    text("tattoo", "TATOO"),
};
// photo_asset is a hook, not a column read. write_animal_photo stores a path into it through
// ctx.values[0]. It returns without setting anything when ctx.enabled is false, when ctx.column is
// negative, or when the PHOTO value is NULL or empty. A SEX value that kSexLabels does not cover
// becomes "unknown".
constexpr Field kAnimal[] = {
    object("allergies", kAllergies),
    text("birth_date", "DATA_UR"),
    text("birth_place", "MIEJSCE_UR"),
    text("breed_ref", "RASA"),
    text("chronic_info", "CHRONIC_INFO"),
    text("color_ref", "MASC"),
    timestamp("created_at", "CREATE_DT"),
    text("customer_ref", "CUST_ID"),
    text("death_date", "DATA_ZGONU"),
    text("death_reason", "POWOD_ZGO"),
    text("description", "OPIS"),
    id_text("doctor_ref", "DOCTOR_ID"),
    flag("fertile_flag", "PLODNY"),
    object("identification", kIdentification),
    flag("is_alive", "ZYWE"),
    text("last_vaccination", "LAST_SZCZEP"),
    text("markings", "ZNAKI"),
    text("meds_taken", "MED_TAKEN"),
    text("name", "NAZWA"),
    text("next_vaccination", "NEXT_SZCZEP"),
    text("next_visit", "NEXT_WIZ"),
    hook("photo_asset"),
    flag("repro_flag", "REPROD"),
    int_label("sex", "SEX", kSexLabels, /*otherwise=*/"unknown"),
    text("species_ref", "GATUNEK"),
    number("status", "STATUS"),
    text("weight_raw", "WAGA"),
};
// Position matters here: write_animal_photo writes to ctx.values[0], the slot of this first and
// only key. The key matches hook("photo_asset") in kAnimal.
constexpr std::string_view kPhotoKeys[] = {"photo_asset"};

// ---- visits
constexpr Column kVisitColumns[] = {
    col("WIZ_ID"),       col("ANI_ID"),      col("CUST_ID"),       col("DOCTOR_ID"),
    col("TYP_WIZ"),      cast("DATA"),       quoted_cast("HOUR"),  cast("DATA_END"),
    cast("TIME_END"),    col("DURATION"),    cast("DATA_ZGLOSZ"),  cast("GODZ_ZGLOSZ"),
    cast("AMOUNT"),      cast("WAGA"),       cast("TEMPER"),       col("WYWIAD"),
    col("BADANIE_OPIS"), col("ANI_DESC"),    col("ZALECENIA"),     col("PROF_OPIS"),
    col("OBSER_OPIS"),   col("RECEPT_OPIS"), col("ADV_EXAM_DESC"), col("PRIV_NOTES"),
    col("ODDZIAL"),      col("IS_FINISH"),   col("IS_DELETED"),    col("LECZENIE_ID"),
    col("RECEPTA_ID"),   col("BADANIE_ID"),  cast("TIME_CHG"),
};
constexpr Field kClinical[] = {
    text("advanced_exam", "ADV_EXAM_DESC"), text("anamnesis", "WYWIAD"),
    text("animal_state", "ANI_DESC"),       text("examination", "BADANIE_OPIS"),
    text("observation", "OBSER_OPIS"),      text("prescription_note", "RECEPT_OPIS"),
    text("prophylaxis", "PROF_OPIS"),       text("recommendations", "ZALECENIA"),
};
constexpr Field kRelated[] = {id_text("exam_id", "BADANIE_ID"),
                              id_text("prescription_id", "RECEPTA_ID"),
                              id_text("treatment_id", "LECZENIE_ID")};
constexpr Field kVisit[] = {
    text("amount_gross", "AMOUNT"),
    text("animal_ref", "ANI_ID"),
    object("clinical", kClinical),
    text("customer_ref", "CUST_ID"),
    text("department", "ODDZIAL"),
    id_text("doctor_ref", "DOCTOR_ID"),
    number("duration_min", "DURATION"),
    date_time("ended_at", "DATA_END", "TIME_END"),
    flag("is_finished", "IS_FINISH"),
    text("private_notes", "PRIV_NOTES"),
    object("related", kRelated),
    date_time("reported_at", "DATA_ZGLOSZ", "GODZ_ZGLOSZ"),
    date_time("started_at", "DATA", "HOUR"),
    text("temperature_raw", "TEMPER"),
    id_text("type_ref", "TYP_WIZ"),
    text("weight_raw", "WAGA"),
};

}  // namespace

// PHOTO is kept out of kAnimalColumns and given as switched_column under Switch::Photos.
// write_animal_photo reads it by the index in ctx.column and does nothing when that index is
// negative.
const PassSpec kAnimalsPass{
    .key = "animals",
    .entity = "animal",
    .table = "ANIMALS",
    .columns = kAnimalColumns,
    .switched_column = col("PHOTO"),
    .file_switch = Switch::Photos,
    .id_column = "ANI_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .fields = kAnimal,
    .file_hook = write_animal_photo,
    .hook_keys = kPhotoKeys,
};

// Visits are the only pass in this file with a deletion column, IS_DELETED, and with
// IdOrder::Last.
const PassSpec kVisitsPass{
    .key = "visits",
    .entity = "visit",
    .table = "WIZYTY",
    .columns = kVisitColumns,
    .id_column = "WIZ_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .deleted_column = "IS_DELETED",
    .fields = kVisit,
};

}  // namespace velmora::extract
