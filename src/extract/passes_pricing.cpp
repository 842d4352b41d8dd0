/*
 * Defines five passes over pricing and stock tables. CENY rows become price tiers, whose up to ten
 * margin-and-price levels are generated from positions in kPriceTierColumns. MAGAZYN, CUST_PRICE
 * and DAWKAITM rows have no single id column and build their ids from two text parts, while
 * ITEM_MED rows are keyed by ITEM_ID. Item medical and customer prices set incremental to false
 * and name no change column, so they are read whole in each run. The other three passes use
 * TIME_CHG as their change column.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

// ---- price tiers
constexpr Column kPriceTierColumns[] = {
    col("ITEM_ID"),  cast("BASE_PRICE"), cast("MARZA1"),   cast("CENA1"),  cast("MARZA2"),
    cast("CENA2"),   cast("MARZA3"),     cast("CENA3"),    cast("MARZA4"), cast("CENA4"),
    cast("MARZA5"),  cast("CENA5"),      cast("MARZA6"),   cast("CENA6"),  cast("MARZA7"),
    cast("CENA7"),   cast("MARZA8"),     cast("CENA8"),    cast("MARZA9"), cast("CENA9"),
    cast("MARZA10"), cast("CENA10"),     cast("TIME_CHG"),
};
// Level L: its margin at position 2L, its price at 2L + 1; a level with neither is left out.
template <int L>
constexpr Field kTier[] = {constant_number("level", L),
                           text("margin_pct", kPriceTierColumns[2 * L].name),
                           text("price", kPriceTierColumns[2 * L + 1].name)};
// Each level is an unnamed object in the tiers array. Level 3 reads kPriceTierColumns[6], MARZA3,
// and [7], CENA3. Level 10 reads [20], MARZA10, and [21], CENA10. TIME_CHG at [22] stays outside
// every tier. Inserting or reordering any column ahead of CENA10 shifts the columns of the levels
// after it.
constexpr Field kTiers[] = {
    object("", kTier<1>), object("", kTier<2>),  object("", kTier<3>), object("", kTier<4>),
    object("", kTier<5>), object("", kTier<6>),  object("", kTier<7>), object("", kTier<8>),
    object("", kTier<9>), object("", kTier<10>),
};
// item_ref is the only required field here, and it comes from ITEM_ID, which is also the pass's id
// column.
constexpr Field kPriceTier[] = {
    present_array("tiers", kTiers),
    text("base_price", "BASE_PRICE"),
    required_text("item_ref", "ITEM_ID"),
};

// ---- stock
constexpr Column kStockColumns[] = {
    col("MAGAZYN"),       col("ITEM_ID"),     col("NAZWA"),      col("JM"),
    cast("QTY"),          cast("QTY_ONHAND"), cast("QTY_ALLOC"), cast("QTY_ORDERED"),
    cast("MINIMUM"),      cast("LAST_COST"),  cast("AVG_COST"),  col("SHELF_ID"),
    cast("CLOSE_EXPIRE"), cast("TIME_CHG"),
};
// Parts are taken in this order, MAGAZYN then ITEM_ID. One ITEM_ID under two MAGAZYN values
// therefore gives two distinct ids, and swapping the parts would change every stock id.
constexpr IdPart kStockId[] = {text_part("MAGAZYN"), text_part("ITEM_ID")};
constexpr Field kStock[] = {
    text("warehouse_ref", "MAGAZYN"),
    text("item_ref", "ITEM_ID"),
    text("name", "NAZWA"),
    text("unit", "JM"),
    text("qty", "QTY"),
    text("on_hand", "QTY_ONHAND"),
    text("allocated", "QTY_ALLOC"),
    text("ordered", "QTY_ORDERED"),
    text("min", "MINIMUM"),
    text("last_cost", "LAST_COST"),
    text("avg_cost", "AVG_COST"),
    text("shelf_ref", "SHELF_ID"),
    text("close_expire", "CLOSE_EXPIRE"),
};

// ---- item medical
constexpr Column kItemMedicalColumns[] = {
    col("ITEM_ID"),     col("POZWOLENIE"),    col("TREAT_TIME"),
    col("INSTRUCTION"), col("EKLZG_DRUG_ID"), col("EKLZG_DRUG_PCKG"),
};
// Only item_ref is required. The pass names no change column and sets incremental to false.
constexpr Field kItemMedical[] = {
    required_text("item_ref", "ITEM_ID"), text("authorization", "POZWOLENIE"),
    text("treatment_time", "TREAT_TIME"), text("instruction", "INSTRUCTION"),
    text("drug_id", "EKLZG_DRUG_ID"),     number("drug_package", "EKLZG_DRUG_PCKG"),
};

// ---- customer prices
constexpr Column kCustomerPriceColumns[] = {
    col("CUST_ID"),    col("ITEM_ID"),   cast("NET_PRICE"),
    cast("BRT_PRICE"), cast("DISCOUNT"), col("ITEM_NAME"),
};
// The pair CUST_ID, ITEM_ID makes the id, so one customer's rows for different items get different
// ids.
constexpr IdPart kCustomerPricesId[] = {text_part("CUST_ID"), text_part("ITEM_ID")};
constexpr Field kCustomerPrice[] = {
    text("customer_ref", "CUST_ID"),  text("item_ref", "ITEM_ID"),
    text("net_price", "NET_PRICE"),   text("gross_price", "BRT_PRICE"),
    text("discount_pct", "DISCOUNT"), text("item_name", "ITEM_NAME"),
};

// ---- item dosing
constexpr Column kItemDosingColumns[] = {
    col("ITEM_ID"), col("GATUNEK_ID"), col("DAWKA"), cast("DAWKA_KGMC"), cast("TIME_CHG"),
};
// A dose row is identified by its ITEM_ID and GATUNEK_ID pair, with the item first.
constexpr IdPart kItemDosingId[] = {text_part("ITEM_ID"), text_part("GATUNEK_ID")};
constexpr Field kItemDosing[] = {
    text("item_ref", "ITEM_ID"),
    text("species_ref", "GATUNEK_ID"),
    text("dose", "DAWKA"),
    text("dose_per_kg", "DAWKA_KGMC"),
};

}  // namespace

const PassSpec kPriceTiersPass{
    .key = "price_tiers",
    .entity = "price_tier",
    .table = "CENY",
    .columns = kPriceTierColumns,
    .id_column = "ITEM_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::First,
    .changed_column = "TIME_CHG",
    .fields = kPriceTier,
};

// No id_column is given: with IdRead::Parts, the id comes from id_parts.
const PassSpec kStockPass{
    .key = "stock",
    .entity = "stock",
    .table = "MAGAZYN",
    .columns = kStockColumns,
    .id_read = IdRead::Parts,
    .id_order = IdOrder::First,
    .id_parts = kStockId,
    .changed_column = "TIME_CHG",
    .fields = kStock,
};

const PassSpec kItemMedicalPass{
    .key = "item_medical",
    .entity = "item_medical",
    .table = "ITEM_MED",
    .columns = kItemMedicalColumns,
    .id_column = "ITEM_ID",
    .id_read = IdRead::Text,
    .id_order = IdOrder::First,
    .incremental = false,
    .fields = kItemMedical,
};

const PassSpec kCustomerPricesPass{
    .key = "customer_prices",
    .entity = "customer_price",
    .table = "CUST_PRICE",
    .columns = kCustomerPriceColumns,
    .id_read = IdRead::Parts,
    .id_order = IdOrder::First,
    .id_parts = kCustomerPricesId,
    .incremental = false,
    .fields = kCustomerPrice,
};

// Unlike customer prices, this parts-keyed pass is incremental on TIME_CHG.
const PassSpec kItemDosingPass{
    .key = "item_dosing",
    .entity = "item_dosing",
    .table = "DAWKIITM",
    .columns = kItemDosingColumns,
    .id_read = IdRead::Parts,
    .id_order = IdOrder::First,
    .id_parts = kItemDosingId,
    .changed_column = "TIME_CHG",
    .fields = kItemDosing,
};

}  // namespace velmora::extract
