/*
 * Declares the hospitalizations and observations passes, each mapping one row of its table into
 * mostly flat keys with a few nested parts. Hospitalizations name no deletion column, so
 * is_deleted is always false; observations take it from IS_DELETED. Observations turn four
 * numbered groups of follow-up columns into a checks array and gather the bitten person's details
 * into an object. Both passes read an integer id after the data and filter incremental runs on
 * TIME_CHG.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- hospitalizations: SZPITAL stays, without a deletion flag
constexpr Column kHospitalizationColumns[] = {
    col("HOTEL_ID"),    col("ANI_ID"),      col("CUST_ID"),   col("MSC_ID"),     cast("DATE_OD"),
    cast("DATE_DO"),    col("IS_ACTIVE"),   col("OPIS"),      col("DOCTOR_ID"),  col("CHOROBA"),
    cast("DAILY_COST"), cast("TOTAL_COST"), col("IS_OPER"),   cast("OPER_DATE"), col("EXIT_REASON"),
    col("EXIT_NOTES"),  col("STAY_TYPE"),   cast("TIME_CHG"),
};
// Dates and costs are cast columns, kept as the server's text. exit_reason and stay_type are JSON
// numbers, null when absent. doctor_ref is an optional integer written as decimal text.
constexpr Field kHospitalization[] = {
    text("animal_ref", "ANI_ID"),        text("customer_ref", "CUST_ID"),
    text("place_ref", "MSC_ID"),         text("start_date", "DATE_OD"),
    text("end_date", "DATE_DO"),         flag("is_active", "IS_ACTIVE"),
    text("description", "OPIS"),         id_text("doctor_ref", "DOCTOR_ID"),
    text("disease", "CHOROBA"),          text("daily_cost", "DAILY_COST"),
    text("total_cost", "TOTAL_COST"),    flag("is_operation", "IS_OPER"),
    text("operation_date", "OPER_DATE"), number("exit_reason", "EXIT_REASON"),
    text("exit_notes", "EXIT_NOTES"),    number("stay_type", "STAY_TYPE"),
};

// ---- observations: OBSER, an animal watched after a bite, with four follow-up checks
constexpr Column kObservationColumns[] = {
    col("OBSER_ID"),   col("ANI_ID"),       col("TRWA"),       cast("DATA_POGR"), col("POGRYZIONY"),
    col("ADRES"),      col("UWAGI"),        col("DOCTOR_ID"),  cast("DATA1"),     col("WYNIK1"),
    col("WIZ_ID1"),    cast("DATA2"),       col("WYNIK2"),     col("WIZ_ID2"),    cast("DATA3"),
    col("WYNIK3"),     col("WIZ_ID3"),      cast("DATA4"),     col("WYNIK4"),     col("WIZ_ID4"),
    col("WAS_SZCZEP"), cast("SZCZEP_DATE"), col("POGR_IMIE"),  col("POGR_PHONE"), col("POGR_EMAIL"),
    col("EVENT_DTL"),  cast("TIME_CHG"),    col("IS_DELETED"),
};
// Each check reads one numbered column group: check 1 is DATA1, WYNIK1 and WIZ_ID1, and so on up
// to check 4.
constexpr Field kCheck1[] = {text("date", "DATA1"), text("result", "WYNIK1"),
                             id_text("visit_ref", "WIZ_ID1")};
constexpr Field kCheck2[] = {text("date", "DATA2"), text("result", "WYNIK2"),
                             id_text("visit_ref", "WIZ_ID2")};
constexpr Field kCheck3[] = {text("date", "DATA3"), text("result", "WYNIK3"),
                             id_text("visit_ref", "WIZ_ID3")};
constexpr Field kCheck4[] = {text("date", "DATA4"), text("result", "WYNIK4"),
                             id_text("visit_ref", "WIZ_ID4")};
// Always all four, in their order, also when a check is empty.
constexpr Field kChecks[] = {object("", kCheck1), object("", kCheck2), object("", kCheck3),
                             object("", kCheck4)};
// The bitten person's name, phone and email; each key is null when its column has no clean text.
constexpr Field kBittenContact[] = {text("name", "POGR_IMIE"), text("phone", "POGR_PHONE"),
                                    text("email", "POGR_EMAIL")};
// Using Array rather than PresentArray is what keeps an empty check in its place. PresentArray
// would drop an element none of whose columns is present, so a missing second check would move the
// third into second position.
constexpr Field kObservation[] = {
    array("checks", kChecks),
    text("animal_ref", "ANI_ID"),
    number("duration_days", "TRWA"),
    text("bite_date", "DATA_POGR"),
    text("bitten_person", "POGRYZIONY"),
    text("bite_address", "ADRES"),
    text("notes", "UWAGI"),
    id_text("doctor_ref", "DOCTOR_ID"),
    flag("was_vaccinated", "WAS_SZCZEP"),
    text("vaccination_date", "SZCZEP_DATE"),
    object("bitten_contact", kBittenContact),
    text("event_details", "EVENT_DTL"),
};

}  // namespace

// No deleted_column is named, so every stay is written with is_deleted false. HOTEL_ID is read as
// a required integer after the data.
const PassSpec kHospitalizationsPass{
    .key = "hospitalizations",
    .entity = "hospitalization",
    .table = "SZPITAL",
    .columns = kHospitalizationColumns,
    .id_column = "HOTEL_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .fields = kHospitalization,
};

// OBSER_ID is read as a required integer after the data. IS_DELETED sets is_deleted when its flag
// is true.
const PassSpec kObservationsPass{
    .key = "observations",
    .entity = "observation",
    .table = "OBSER",
    .columns = kObservationColumns,
    .id_column = "OBSER_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .deleted_column = "IS_DELETED",
    .fields = kObservation,
};

}  // namespace velmora::extract
