#pragma once

#include <span>

#include "extract/pass_spec.h"

namespace velmora::extract {

// The legacy SEX codes; any other value, and NULL, is "unknown".
inline constexpr IntLabel kSexLabels[] = {{1, "male"}, {2, "female"}};

// The withdrawal periods of a veterinary medicine, as the price list and treatments hold them.
inline constexpr Field kWithdrawalFields[] = {text("eggs", "KAR_JAJA"), text("honey", "KAR_MIOD"),
                                              text("meat", "KARENCJA"), text("milk", "KARENCJA2")};

// The dictionaries of the lookups pass, in run order.
std::span<const LookupSpec> lookup_specs();

extern const PassSpec kCustomersPass;
extern const PassSpec kPriceItemsPass;
extern const PassSpec kAnimalsPass;
extern const PassSpec kVisitsPass;
extern const PassSpec kTreatmentsPass;
extern const PassSpec kPrescriptionsPass;
extern const PassSpec kExamsPass;
extern const PassSpec kLabResultsPass;
extern const PassSpec kVaccinationsPass;
extern const PassSpec kHospitalizationsPass;
extern const PassSpec kObservationsPass;
extern const PassSpec kEpicrisesPass;

extern const PassSpec kTreatmentCardsPass;
extern const PassSpec kInvoicesPass;
extern const PassSpec kPaymentsPass;
extern const PassSpec kAttachmentsPass;
extern const PassSpec kPriceTiersPass;
extern const PassSpec kStockPass;
extern const PassSpec kItemMedicalPass;
extern const PassSpec kCustomerPricesPass;
extern const PassSpec kItemDosingPass;

}  // namespace velmora::extract
