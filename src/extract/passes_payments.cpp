/*
 * Defines the payments pass over WPLATY and the attachments pass over DOCUMENT. Both are keyed by
 * the integer AUTONR and name TIME_CHG as the change column. Payments are plain field mappings.
 * Attachments also run the copy_attachment file hook under Switch::Attachments, with file_asset as
 * the hook's key and PATH and LOCAL_PATH as its columns. The same two columns feed the source_path
 * field.
 */
#include "extract/document_files.h"
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- payments
constexpr Column kPaymentColumns[] = {
    col("AUTONR"),     col("CUST_ID"),   cast("PAID_DATE"), cast("DUE_DATE"), cast("PAID_TIME"),
    cast("AMOUNT"),    col("CURR_ID"),   col("OPIS"),       col("DOC_ID"),    col("DOC_TYPE"),
    col("IS_PAYMENT"), col("IS_IN"),     col("PAY_METHOD"), col("PAY_TYPE"),  col("KP_NR"),
    col("KP_YEAR"),    col("DOCTOR_ID"), col("ITEM_ID"),    col("IS_CLOSED"), cast("TIME_CHG"),
};
// paid_date and paid_time stay two separate text fields, whereas attachments join DATA and CZAS
// into one created_at. An absent CURR_ID is written as "PLN".
constexpr Field kPayment[] = {
    text("amount", "AMOUNT"),           text_or("currency", "CURR_ID", /*absent=*/"PLN"),
    text("customer_ref", "CUST_ID"),    text("description", "OPIS"),
    id_text("doctor_ref", "DOCTOR_ID"), text("document_ref", "DOC_ID"),
    text("document_type", "DOC_TYPE"),  text("due_date", "DUE_DATE"),
    flag("is_closed", "IS_CLOSED"),     flag("is_incoming", "IS_IN"),
    flag("is_payment", "IS_PAYMENT"),   text("item_ref", "ITEM_ID"),
    text("paid_date", "PAID_DATE"),     text("paid_time", "PAID_TIME"),
    number("pay_method", "PAY_METHOD"), number("pay_type", "PAY_TYPE"),
    number("receipt_number", "KP_NR"),  number("receipt_year", "KP_YEAR"),
};

// ---- attachments
constexpr Column kAttachmentColumns[] = {
    col("AUTONR"),   col("OPIS"),      col("CATEGORY"), col("SUBJECT_TYPE"), col("DOCUMENT_TYPE"),
    col("OBJ_TYPE"), col("ANI_ID"),    col("WIZ_ID"),   col("CUST_ID"),      col("DOCTOR_ID"),
    cast("DATA"),    cast("CZAS"),     col("UWAGI"),    col("PATH"),         col("LOCAL_PATH"),
    col("STATUS"),   cast("TIME_CHG"),
};
// source_path takes PATH and, when that gives nothing, falls back to LOCAL_PATH.
constexpr Field kAttachment[] = {
    text("animal_ref", "ANI_ID"),
    number("category", "CATEGORY"),
    date_time("created_at", "DATA", "CZAS"),
    text("customer_ref", "CUST_ID"),
    id_text("doctor_ref", "DOCTOR_ID"),
    number("document_type", "DOCUMENT_TYPE"),
    hook("file_asset"),
    text("notes", "UWAGI"),
    text("object_type", "OBJ_TYPE"),
    text_or_column("source_path", "PATH", /*fallback=*/"LOCAL_PATH"),
    number("status", "STATUS"),
    text("subject_type", "SUBJECT_TYPE"),
    text("title", "OPIS"),
    id_text("visit_ref", "WIZ_ID"),
};
constexpr std::string_view kDocumentKeys[] = {"file_asset"};
// These are the hook_columns of the attachments pass, the same pair that source_path reads.
constexpr std::string_view kDocumentColumns[] = {"PATH", "LOCAL_PATH"};

}  // namespace

const PassSpec kPaymentsPass{
    .key = "payments",
    .entity = "payment",
    .table = "WPLATY",
    .columns = kPaymentColumns,
    .id_column = "AUTONR",
    .id_read = IdRead::Int,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .fields = kPayment,
};

// Unlike the animals pass, no switched_column is set, and PATH and LOCAL_PATH stay in
// kAttachmentColumns.
const PassSpec kAttachmentsPass{
    .key = "attachments",
    .entity = "attachment",
    .table = "DOCUMENT",
    .columns = kAttachmentColumns,
    .file_switch = Switch::Attachments,
    .id_column = "AUTONR",
    .id_read = IdRead::Int,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .fields = kAttachment,
    .file_hook = copy_attachment,
    .hook_keys = kDocumentKeys,
    .hook_columns = kDocumentColumns,
};

}  // namespace velmora::extract
