/*
 * Defines the treatment cards pass: TREATCARD_MST headers with their TREATCARD_DTL lines as items.
 * Both tables are keyed by the WIZ_ID and SUB_ID pair, read as integers on both sides. The header
 * id uses IdRead::Parts with two int parts, and the lines use KeyRead::IntPair.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// A card is the pair WIZ_ID, SUB_ID: "{WIZ_ID}-{SUB_ID}", 0 for a NULL SUB_ID.
constexpr Column kCardItemColumns[] = {
    col("WIZ_ID"),    col("SUB_ID"), col("SEQ_NR"), col("STATUS"), col("ITEM_ID"),
    col("ITEM_NAME"), col("JM"),     cast("QTY"),   col("NOTES"),  col("DOCTOR_ID"),
};
// The key columns WIZ_ID and SUB_ID are not fields of a line. DOCTOR_ID is the only column here
// read as an id reference.
constexpr Field kCardItem[] = {
    id_text("doctor_ref", "DOCTOR_ID"),
    text("item_name", "ITEM_NAME"),
    text("item_ref", "ITEM_ID"),
    text("note", "NOTES"),
    text("qty", "QTY"),
    number("seq", "SEQ_NR"),
    number("status", "STATUS"),
    text("unit", "JM"),
};
// key_column and key_column2 name WIZ_ID then SUB_ID, the same order as the items field in kCard.
constexpr DetailSpec kCardItems{
    .table = "TREATCARD_DTL",
    .columns = kCardItemColumns,
    .key_column = "WIZ_ID",
    .fields = kCardItem,
    .key_read = KeyRead::IntPair,
    .key_column2 = "SUB_ID",
};

constexpr Column kCardColumns[] = {
    col("WIZ_ID"),    col("SUB_ID"),          col("ANI_ID"),    col("CUST_ID"),   cast("WIZ_DATE"),
    cast("WIZ_TIME"), col("DOCTOR_ID"),       col("OPER_KIND"), col("OPER_DESC"), col("PREMED"),
    col("NARKOSIS"),  col("POST_OPER_RECOM"), col("STATUS"),
};
// With absent_id "0", WIZ_ID 512 and a NULL SUB_ID give the id "512-0".
constexpr IdPart kCardId[] = {int_part("WIZ_ID"), int_part("SUB_ID")};
constexpr Field kCard[] = {
    id_text("visit_ref", "WIZ_ID"),
    number("sub_id", "SUB_ID"),
    text("animal_ref", "ANI_ID"),
    text("customer_ref", "CUST_ID"),
    date_time("performed_at", "WIZ_DATE", "WIZ_TIME"),
    id_text("doctor_ref", "DOCTOR_ID"),
    text("operation_kind", "OPER_KIND"),
    text("operation_desc", "OPER_DESC"),
    number("premedication", "PREMED"),
    number("anesthesia", "NARKOSIS"),
    text("post_op_recommendations", "POST_OPER_RECOM"),
    number("status", "STATUS"),
    items("items", "WIZ_ID", "SUB_ID"),
};

}  // namespace

// Never filtered: both tables are read whole in every run, and no record has a change time.
const PassSpec kTreatmentCardsPass{
    .key = "treatment_cards",
    .entity = "treatment_card",
    .table = "TREATCARD_MST",
    .columns = kCardColumns,
    .id_read = IdRead::Parts,
    .id_order = IdOrder::First,
    .id_parts = kCardId,
    .absent_id = "0",
    .incremental = false,
    .fields = kCard,
    .detail = &kCardItems,
};

}  // namespace velmora::extract
