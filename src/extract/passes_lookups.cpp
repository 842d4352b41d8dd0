/*
 * Describes the lookup tables as LookupSpec entries. Each entry names a type, its table, the
 * columns to select, the id column and the fields kept beside the id. lookup_specs exposes them in
 * declaration order, from species to doctor. Breed rows carry GATUNEK_ID, the same column that
 * identifies a species, and color rows carry a GATUNEK column beside their label.
 */
#include "extract/passes.h"

namespace velmora::extract {
namespace {

constexpr Column kSpeciesColumns[] = {col("GATUNEK_ID"), col("OPIS"), col("IS_BIG")};
constexpr Field kSpecies[] = {text("label", "OPIS"), flag("is_big", "IS_BIG")};

constexpr Column kBreedColumns[] = {col("RASA_ID"), col("GATUNEK_ID"), col("OPIS")};
constexpr Field kBreed[] = {text("species_ref", "GATUNEK_ID"), text("label", "OPIS")};

// MASC is both the color's id column and its label, so id and label carry the same text.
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

// visit_type and doctor set id_read to IdRead::Int. Every other entry leaves id_read at its
// default.
constexpr LookupSpec kLookups[] = {
    {.type = "species",
     .table = "GATUNKI",
     .columns = kSpeciesColumns,
     .id_column = "GATUNEK_ID",
     .fields = kSpecies},
    {.type = "breed",
     .table = "RASY",
     .columns = kBreedColumns,
     .id_column = "RASA_ID",
     .fields = kBreed},
    {.type = "color",
     .table = "MASCI",
     .columns = kColorColumns,
     .id_column = "MASC",
     .fields = kColor},
    {.type = "vat_code",
     .table = "VATCODE",
     .columns = kVatColumns,
     .id_column = "VAT_CODE",
     .fields = kVat},
    {.type = "visit_type",
     .table = "WIZTYPE",
     .columns = kVisitTypeColumns,
     .id_column = "WIZ_TYPE",
     .id_read = IdRead::Int,
     .fields = kVisitType},
    {.type = "price_group",
     .table = "CENNIKGR",
     .columns = kPriceGroupColumns,
     .id_column = "GROUP_ID",
     .fields = kPriceGroup},
    {.type = "doctor",
     .table = "DOCTORS",
     .columns = kDoctorColumns,
     .id_column = "DOCTOR_ID",
     .id_read = IdRead::Int,
     .fields = kDoctor},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and no copy is made.
std::span<const LookupSpec> lookup_specs() { return kLookups; }

}  // namespace velmora::extract
