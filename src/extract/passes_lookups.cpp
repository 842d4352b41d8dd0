#include <array>

#include "extract/passes.h"

namespace velmora::extract {
namespace {

constexpr Column kSpeciesColumns[] = {col("GATUNEK_ID"), col("OPIS"), col("IS_BIG")};
constexpr Field kSpecies[] = {text("label", "OPIS"), flag("is_big", "IS_BIG")};

constexpr Column kBreedColumns[] = {col("RASA_ID"), col("GATUNEK_ID"), col("OPIS")};
constexpr Field kBreed[] = {text("species_ref", "GATUNEK_ID"), text("label", "OPIS")};

constexpr Column kColorColumns[] = {col("MASC"), col("GATUNEK")};
constexpr Field kColor[] = {text("label", "MASC"), text("species_ref", "GATUNEK")};

constexpr Column kVatColumns[] = {col("VAT_CODE"), cast("VAT_VALUE")};
constexpr Field kVat[] = {text("label", "VAT_CODE"), text("rate_pct", "VAT_VALUE")};

constexpr Column kVisitTypeColumns[] = {col("WIZ_TYPE"), col("WIZ_NAME")};
constexpr Field kVisitType[] = {text("label", "WIZ_NAME")};

constexpr Column kPriceGroupColumns[] = {col("GROUP_ID"), col("GRP_DESC"), col("VAT_CODE")};
constexpr Field kPriceGroup[] = {text("label", "GRP_DESC"), text("vat_ref", "VAT_CODE")};

constexpr Column kDoctorColumns[] = {col("DOCTOR_ID"), col("FIRST_NAME"), col("NAZWA"),
                                     col("TITLE"),     col("ACTIVE"),     col("IS_DOCTOR"),
                                     col("EMAIL"),     col("PHONE")};
constexpr Field kDoctor[] = {
    text("first_name", "FIRST_NAME"), text("last_name", "NAZWA"),     text("title", "TITLE"),
    flag("active", "ACTIVE"),         flag("is_doctor", "IS_DOCTOR"), text("email", "EMAIL"),
    text("phone", "PHONE"),
};

constexpr std::array<LookupSpec, 7> kLookups = {{
    {"species", "GATUNKI", kSpeciesColumns, "GATUNEK_ID", IdRead::Text, kSpecies},
    {"breed", "RASY", kBreedColumns, "RASA_ID", IdRead::Text, kBreed},
    {"color", "MASCI", kColorColumns, "MASC", IdRead::Text, kColor},
    {"vat_code", "VATCODE", kVatColumns, "VAT_CODE", IdRead::Text, kVat},
    {"visit_type", "WIZTYPE", kVisitTypeColumns, "WIZ_TYPE", IdRead::Int, kVisitType},
    {"price_group", "CENNIKGR", kPriceGroupColumns, "GROUP_ID", IdRead::Text, kPriceGroup},
    {"doctor", "DOCTORS", kDoctorColumns, "DOCTOR_ID", IdRead::Int, kDoctor},
}};

}  // namespace

std::span<const LookupSpec> lookup_specs() { return kLookups; }

}  // namespace velmora::extract
