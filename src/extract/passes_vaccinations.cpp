/*
 * Defines two passes that set incremental to false and name no change column, so they are read
 * whole in each run. Vaccination documents come from SZCZRACH with an id built from four parts.
 * Epicrises come from EPIKRYZA, one text per visit, keyed by the integer WIZ_ID.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- vaccinations: SZCZRACH documents, without a change time
constexpr Column kVaccinationColumns[] = {
    col("DOC_ID"),  col("DOC_NR"),  col("ODDZIAL"),    col("DOC_YEAR"),
    col("ANI_ID"),  col("CUST_ID"), cast("DATA_WYST"), cast("NETTO"),
    cast("BRUTTO"), col("UWAGI"),   col("DOCTOR_ID"),  col("WIZ_ID"),
};
// "{DOC_ID}-{ODDZIAL}-{DOC_NR}-{DOC_YEAR}": the department comes before the number.
constexpr IdPart kVaccinationId[] = {text_part("DOC_ID"), int_part("ODDZIAL"), int_part("DOC_NR"),
                                     int_part("DOC_YEAR")};
// doc_number, department and doc_year repeat three of the id parts as numbers, while DOC_ID, the
// first part, is not a field. With DOC_ID "K1", ODDZIAL 3, DOC_NR 15 and DOC_YEAR 7, the id is
// "K1-3-15-7".
constexpr Field kVaccination[] = {
    text("animal_ref", "ANI_ID"),   text("customer_ref", "CUST_ID"),
    id_text("visit_ref", "WIZ_ID"), text("issued_date", "DATA_WYST"),
    text("amount_net", "NETTO"),    text("amount_gross", "BRUTTO"),
    text("notes", "UWAGI"),         id_text("doctor_ref", "DOCTOR_ID"),
    number("doc_number", "DOC_NR"), number("department", "ODDZIAL"),
    number("doc_year", "DOC_YEAR"),
};

// ---- epicrises: one text per visit
constexpr Column kEpicrisisColumns[] = {col("WIZ_ID"), col("EPIKRYZA")};
// WIZ_ID is both the id source and the visit_ref field, so two EPIKRYZA rows with the same WIZ_ID
// would share an id.
constexpr Field kEpicrisis[] = {id_text("visit_ref", "WIZ_ID"), text("text", "EPIKRYZA")};

}  // namespace

const PassSpec kVaccinationsPass{
    .key = "vaccinations",
    .entity = "vaccination",
    .table = "SZCZRACH",
    .columns = kVaccinationColumns,
    .id_read = IdRead::Parts,
    .id_order = IdOrder::First,
    .id_parts = kVaccinationId,
    .incremental = false,
    .fields = kVaccination,
};

const PassSpec kEpicrisesPass{
    .key = "epicrises",
    .entity = "epicrisis",
    .table = "EPIKRYZA",
    .columns = kEpicrisisColumns,
    .id_column = "WIZ_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::First,
    .incremental = false,
    .fields = kEpicrisis,
};

}  // namespace velmora::extract
