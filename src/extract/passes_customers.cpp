/*
 * Declares the customers and price items passes: each lists the columns its query selects and the
 * fields that map a row into the data object of its line. Both read the id as untrimmed text after
 * the data, and both use TIME_CHG for source_changed_at and the incremental mark. Neither names a
 * deletion column, so is_deleted is always false. Every column that a field names must also appear
 * in the pass's column list, or looking up its position fails the read.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- customers
constexpr Column kCustomerColumns[] = {
    col("CUST_ID"),      col("CUST_KIND"),   col("NIP"),        col("NAZWA"),
    col("NAZWA2"),       col("SHORT_NAME"),  col("PESEL"),      col("REGON"),
    cast("DATA_UR"),     col("SEX"),         col("ADDRESS"),    col("NR_BUD"),
    col("NR_LOKALU"),    col("POSTAL_CODE"), col("CITY"),       col("GMINA"),
    col("POWIAT"),       col("WOJEW"),       col("COUNTRY"),    col("PHONE"),
    col("SMS"),          col("EMAIL"),       col("FAX"),        col("WWW"),
    col("AGREE2SMS"),    col("AGREE2MAIL"),  col("AGREE2PD"),   col("REJECT_PERSONAL"),
    col("SIGNED_AGREE"), cast("RABAT"),      cast("RABAT_USL"), col("IS_LEKARZ"),
    col("STATUS"),       col("FORGET_FLAG"), cast("DATA_ADD"),  col("CUST_SRC"),
    cast("TIME_CHG"),
};

// A customer whose COUNTRY has no clean text gets "PL"; every other address key is null when its
// column has no clean text.
constexpr Field kAddress[] = {
    text("building_no", "NR_BUD"), text("city", "CITY"),
    text("commune", "GMINA"),      text_or("country", "COUNTRY", /*absent=*/"PL"),
    text("county", "POWIAT"),      text("postal_code", "POSTAL_CODE"),
    text("region", "WOJEW"),       text("street", "ADDRESS"),
    text("unit", "NR_LOKALU"),
};
// SMS feeds the mobile key, and PHONE feeds phone; each key is null without clean text.
constexpr Field kContact[] = {text("email", "EMAIL"), text("fax", "FAX"), text("mobile", "SMS"),
                              text("phone", "PHONE"), text("www", "WWW")};
// Each consent is the legacy flag of its column, so a NULL column gives null rather than false.
constexpr Field kConsents[] = {
    flag("email", "AGREE2MAIL"),
    flag("personal_data", "AGREE2PD"),
    flag("rejected_personal", "REJECT_PERSONAL"),
    flag("signed", "SIGNED_AGREE"),
    flag("sms", "AGREE2SMS"),
};
// RABAT and RABAT_USL are cast columns, so the percentages arrive as the server's own text and are
// written as strings, not JSON numbers.
constexpr Field kDiscounts[] = {text("goods_pct", "RABAT"), text("services_pct", "RABAT_USL")};

// Declared in the order the values are read; the line carries them in key order.
constexpr Field kCustomer[] = {
    presence_label("kind", "NIP", /*present=*/"company", /*absent=*/"person"),
    text("display_name", "NAZWA"),
    text("second_name", "NAZWA2"),
    text("short_name", "SHORT_NAME"),
    text("tax_id", "NIP"),
    text("national_id", "PESEL"),
    text("regon", "REGON"),
    text("birth_date", "DATA_UR"),
    int_label("sex", "SEX", kSexLabels, /*otherwise=*/"unknown"),
    object("address", kAddress),
    object("contact", kContact),
    object("consents", kConsents),
    object("discounts", kDiscounts),
    flag("is_vet", "IS_LEKARZ"),
    text("status", "STATUS"),
    flag("forget_flag", "FORGET_FLAG"),
    text("created_at", "DATA_ADD"),
    text("source", "CUST_SRC"),
};

// ---- price items
constexpr Column kPriceItemColumns[] = {
    col("ITEM_ID"),     col("NAZWA"),     col("NAZWA_REC"),   col("FISCAL_NAME"),
    col("GROUP_ID"),    col("IS_TOWAR"),  col("JM"),          col("IS_ACTIVE"),
    col("BARCODE"),     col("VAT_CODE"),  cast("CENA_SPRZ"),  cast("CENA_SPRZ_BRT"),
    cast("CENA_ZAK"),   cast("MARZA"),    col("PRODUCENT"),   col("WYTWORCA"),
    col("PODMIOT_ODP"), col("ATCVET"),    col("VET_CODE"),    col("CONTROLLED"),
    col("PSYCHO"),      col("VENENA"),    col("KARENCJA"),    col("KARENCJA2"),
    col("KAR_JAJA"),    col("KAR_MIOD"),  cast("QTY_ONHAND"), cast("MINIMUM"),
    cast("STAN_MAX"),   cast("TIME_CHG"),
};
// The stock levels are cast columns too, so each is written as the server's text of the number
// rather than as a JSON number.
constexpr Field kStock[] = {text("max", "STAN_MAX"), text("min", "MINIMUM"),
                            text("on_hand", "QTY_ONHAND")};
// kind comes from IS_TOWAR: a true flag gives "goods", and anything else gives "service".
// manufacturer falls back to WYTWORCA when PRODUCENT has no clean text. currency is always "PLN".
// The withdrawal periods reuse the shared list, so KARENCJA feeds meat and KARENCJA2 feeds milk.
constexpr Field kPriceItem[] = {
    flag_label("kind", "IS_TOWAR", /*set=*/"goods", /*unset=*/"service"),
    text("name", "NAZWA"),
    text("recipe_name", "NAZWA_REC"),
    text("fiscal_name", "FISCAL_NAME"),
    text("group_ref", "GROUP_ID"),
    text("unit", "JM"),
    flag("is_active", "IS_ACTIVE"),
    text("barcode", "BARCODE"),
    text("vat_ref", "VAT_CODE"),
    text("price_net", "CENA_SPRZ"),
    text("price_gross", "CENA_SPRZ_BRT"),
    text("purchase_price", "CENA_ZAK"),
    text("margin_pct", "MARZA"),
    constant("currency", "PLN"),
    text_or_column("manufacturer", "PRODUCENT", /*fallback=*/"WYTWORCA"),
    text("responsible_entity", "PODMIOT_ODP"),
    text("atc_vet", "ATCVET"),
    text("vet_code", "VET_CODE"),
    flag("controlled", "CONTROLLED"),
    flag("psychotropic", "PSYCHO"),
    flag("narcotic", "VENENA"),
    object("withdrawal", kWithdrawalFields),
    object("stock", kStock),
};

}  // namespace

// kind is "company" when NIP has clean text and "person" otherwise; sex maps 1 and 2 through
// kSexLabels and maps any other value, or NULL, to "unknown". Lines go to customers.ndjson, and
// the incremental query keeps only rows whose TIME_CHG is later than the mark.
const PassSpec kCustomersPass{
    .key = "customers",
    .entity = "customer",
    .table = "CUSTOMER",
    .columns = kCustomerColumns,
    .id_column = "CUST_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .fields = kCustomer,
};

// CENNIK rows go to price_items.ndjson, with ITEM_ID's untrimmed text as the id; there is no file
// switch and no detail table.
const PassSpec kPriceItemsPass{
    .key = "price_items",
    .entity = "price_item",
    .table = "CENNIK",
    .columns = kPriceItemColumns,
    .id_column = "ITEM_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::Last,
    .changed_column = "TIME_CHG",
    .fields = kPriceItem,
};

}  // namespace velmora::extract
