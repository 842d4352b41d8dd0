/*
 * Defines two header-and-lines passes that are tied to visits. Treatments read LECZ_MST with the
 * integer WIZ_ID as id and gather LECZ_DTL lines on the same WIZ_ID. IS_DELETED is named both as
 * the header deletion column and as the line skip flag. Prescriptions read REC_MST with LECZ_ID as
 * id but gather REC_DTL lines on WIZ_ID. Both passes name TIME_CHG on the headers as the change
 * column.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- treatments: LECZ_MST headers, each with its visit's LECZ_DTL lines
constexpr Column kTreatmentItemColumns[] = {
    col("WIZ_ID"),  col("ITEM_ID"),   col("ITEM_NAME"),  col("DAWKA"),    col("DAWKA_DAYS"),
    col("OPIS"),    cast("QTY"),      col("JM"),         cast("PRICE"),   cast("CENA_RABAT_BRT"),
    col("SERIA"),   col("KARENCJA"),  col("KARENCJA2"),  col("KAR_JAJA"), col("KAR_MIOD"),
    col("TYP_POD"), col("DOCTOR_ID"), col("IS_DELETED"), cast("DATA"),
};
constexpr Field kTreatmentItem[] = {
    text("item_ref", "ITEM_ID"),
    text("item_name", "ITEM_NAME"),
    text("dose", "DAWKA"),
    number("dose_days", "DAWKA_DAYS"),
    text("description", "OPIS"),
    text("qty", "QTY"),
    text("unit", "JM"),
    text("price_net", "PRICE"),
    text("price_discounted_gross", "CENA_RABAT_BRT"),
    text("batch", "SERIA"),
    object("withdrawal", kWithdrawalFields),
    number("administration_type", "TYP_POD"),
    id_text("doctor_ref", "DOCTOR_ID"),
    text("applied_date", "DATA"),
};
// key_read Int matches the integer id of kTreatmentsPass. A header with WIZ_ID 90 therefore looks
// up the lines whose WIZ_ID is 90, with IS_DELETED named as the flag for skipping lines.
constexpr DetailSpec kTreatmentItems{
    .table = "LECZ_DTL",
    .columns = kTreatmentItemColumns,
    .key_column = "WIZ_ID",
    .skip_flag = "IS_DELETED",
    .fields = kTreatmentItem,
    .key_read = KeyRead::Int,
};

constexpr Column kTreatmentColumns[] = {
    col("WIZ_ID"),    cast("DATA"), col("ANI_ID"),     col("CUST_ID"),
    col("DOCTOR_ID"), col("NOTES"), col("IS_DELETED"), cast("TIME_CHG"),
};
// Lines are keyed by WIZ_ID, which is also the header's id, so each treatment header gets the
// lines of its own visit.
constexpr Field kTreatment[] = {
    id_text("visit_ref", "WIZ_ID"),     text("date", "DATA"),
    text("animal_ref", "ANI_ID"),       text("customer_ref", "CUST_ID"),
    id_text("doctor_ref", "DOCTOR_ID"), text("notes", "NOTES"),
    items("items", "WIZ_ID"),
};

// ---- prescriptions: REC_MST headers, each with all REC_DTL lines of its visit
constexpr Column kPrescriptionItemColumns[] = {
    col("WIZ_ID"),     col("ITEM_ID"),   col("ITEM_DESC"),   col("DAWKA"),
    col("OPIS"),       cast("QTY"),      col("JM"),          col("OPAKOWANIE"),
    cast("IL_W_OPAK"), col("IS_PSYCHO"), col("COMPOSITION"),
};
constexpr Field kPrescriptionItem[] = {
    text("item_ref", "ITEM_ID"),
    text("item_desc", "ITEM_DESC"),
    text("dose", "DAWKA"),
    text("description", "OPIS"),
    text("qty", "QTY"),
    text("unit", "JM"),
    text("packaging", "OPAKOWANIE"),
    text("units_per_pack", "IL_W_OPAK"),
    flag("is_psychotropic", "IS_PSYCHO"),
    text("composition", "COMPOSITION"),
};
// REC_DTL has no deletion flag and no prescription id: its lines belong to the visit.
constexpr DetailSpec kPrescriptionItems{
    .table = "REC_DTL",
    .columns = kPrescriptionItemColumns,
    .key_column = "WIZ_ID",
    .fields = kPrescriptionItem,
    .key_read = KeyRead::Int,
};

// LECZ_ID is the prescription id. WIZ_ID is read only to find the lines and to fill visit_ref.
constexpr Column kPrescriptionColumns[] = {
    col("LECZ_ID"), col("WIZ_ID"),    cast("DATA"), col("ANI_ID"),
    col("CUST_ID"), col("DOCTOR_ID"), col("NOTES"), cast("TIME_CHG"),
};
// Two REC_MST rows on the same visit, say LECZ_ID 5 and 6 on WIZ_ID 90, would both carry every
// REC_DTL line of visit 90.
constexpr Field kPrescription[] = {
    items("items", "WIZ_ID"),
    id_text("visit_ref", "WIZ_ID"),
    text("date", "DATA"),
    text("animal_ref", "ANI_ID"),
    text("customer_ref", "CUST_ID"),
    id_text("doctor_ref", "DOCTOR_ID"),
    text("notes", "NOTES"),
};

}  // namespace

// IS_DELETED is the deletion column for the headers, just as it is the skip flag for the lines.
const PassSpec kTreatmentsPass{
    .key = "treatments",
    .entity = "treatment",
    .table = "LECZ_MST",
    .columns = kTreatmentColumns,
    .id_column = "WIZ_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .deleted_column = "IS_DELETED",
    .fields = kTreatment,
    .detail = &kTreatmentItems,
};

const PassSpec kPrescriptionsPass{
    .key = "prescriptions",
    .entity = "prescription",
    .table = "REC_MST",
    .columns = kPrescriptionColumns,
    .id_column = "LECZ_ID",
    .id_read = IdRead::Int,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .fields = kPrescription,
    .detail = &kPrescriptionItems,
};

}  // namespace velmora::extract
