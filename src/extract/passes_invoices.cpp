/*
 * Defines the invoices pass: invoice headers from DOC_MST, each carrying its DOC_DTL lines as an
 * items array. Each Column list names what is selected from a table, and each Field list maps an
 * output key to one of those columns. The header fields are listed in key order. kInvoiceItems is
 * the DetailSpec reached through kInvoicesPass.detail, and it groups lines by DOC_ID, the same
 * column that gives each invoice its text id. TIME_CHG is the change column of the pass.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

constexpr Column kInvoiceItemColumns[] = {
    col("DOC_ID"), col("SEQ_NR"),     col("ITEM_ID"),    col("ITEM_NAME"),
    cast("QTY"),   col("JM"),         cast("CENA_SPRZ"), cast("CENA_SPRZ_BRT"),
    cast("RABAT"), cast("NET_VALUE"), cast("BRT_VALUE"), col("VAT_CODE"),
    col("GTU_ID"), col("OPIS"),       col("WIZ_ID"),     col("DOCTOR_ID"),
};
// DOC_ID is not a field of a line; it is only the key that ties the line to its invoice. seq is
// the only number field here, while amounts and quantities stay text.
constexpr Field kInvoiceItem[] = {
    text("description", "OPIS"),
    text("discount_pct", "RABAT"),
    id_text("doctor_ref", "DOCTOR_ID"),
    text("gross_value", "BRT_VALUE"),
    text("gtu", "GTU_ID"),
    text("item_name", "ITEM_NAME"),
    text("item_ref", "ITEM_ID"),
    text("net_value", "NET_VALUE"),
    text("price_gross", "CENA_SPRZ_BRT"),
    text("price_net", "CENA_SPRZ"),
    text("qty", "QTY"),
    number("seq", "SEQ_NR"),
    text("unit", "JM"),
    text("vat_ref", "VAT_CODE"),
    id_text("visit_ref", "WIZ_ID"),
};
constexpr DetailSpec kInvoiceItems{
    .table = "DOC_DTL",
    .columns = kInvoiceItemColumns,
    .key_column = "DOC_ID",
    .fields = kInvoiceItem,
};

// YEAR is an SQL keyword, which is why it goes through quoted rather than col. TIME_CHG is listed
// for the pass's change column, though no field reads it.
constexpr Column kInvoiceColumns[] = {
    col("DOC_ID"),        col("DOC_TYPE"),      col("DOC_NR"),     quoted("YEAR"),
    cast("DATA_WYST"),    cast("DATA_SPRZ"),    cast("DATA_PLAT"), col("CUST_ID"),
    col("CUST_NAME"),     col("CUST_NIP"),      cast("NET_VALUE"), cast("VAT_VALUE"),
    cast("BRT_VALUE"),    col("IS_PAID"),       cast("PAID_AMT"),  cast("TOTAL2PAY"),
    col("PAY_METHOD"),    col("CLOSED"),        col("ANI_ID"),     col("WIZ_ID"),
    cast("TOTAL_USLUGI"), cast("TOTAL_TOWARY"), col("CURR_ID"),    col("IS_PROFORMA"),
    col("CORRECT_TYPE"),  col("DOC_PRNT_NR"),   col("OPIS"),       cast("TIME_CHG"),
};
// The items are found under the trimmed DOC_ID, as the detail rows are grouped.
constexpr Field kInvoice[] = {
    text("animal_ref", "ANI_ID"),
    flag("closed", "CLOSED"),
    number("correction_type", "CORRECT_TYPE"),
    text_or("currency", "CURR_ID", /*absent=*/"PLN"),
    text("customer_name", "CUST_NAME"),
    text("customer_nip", "CUST_NIP"),
    text("customer_ref", "CUST_ID"),
    number("doc_number", "DOC_NR"),
    text("doc_type", "DOC_TYPE"),
    text("due_date", "DATA_PLAT"),
    text("gross", "BRT_VALUE"),
    flag("is_paid", "IS_PAID"),
    flag("is_proforma", "IS_PROFORMA"),
    text("issue_date", "DATA_WYST"),
    items("items", "DOC_ID"),
    text("net", "NET_VALUE"),
    text("notes", "OPIS"),
    text("paid_amount", "PAID_AMT"),
    number("pay_method", "PAY_METHOD"),
    text("printed_number", "DOC_PRNT_NR"),
    text("sale_date", "DATA_SPRZ"),
    text("to_pay", "TOTAL2PAY"),
    text("total_goods", "TOTAL_TOWARY"),
    text("total_services", "TOTAL_USLUGI"),
    text("vat", "VAT_VALUE"),
    id_text("visit_ref", "WIZ_ID"),
    number("year", "YEAR"),
};

}  // namespace

const PassSpec kInvoicesPass{
    .key = "invoices",
    .entity = "invoice",
    .table = "DOC_MST",
    .columns = kInvoiceColumns,
    .id_column = "DOC_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .fields = kInvoice,
    .detail = &kInvoiceItems,
};

}  // namespace velmora::extract
