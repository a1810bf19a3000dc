// The platform's signature service: the cryptography behind Secure Boot (digests and PKCS#7
// checks) belongs to other firmware; the image security driver locates it by GUID and calls
// two of its members. The simulator provides one built on OpenSSL.
#pragma once

#include "firmware_support/uefi/system_table.h"

inline constexpr EFI_GUID SIGNATURE_SERVICE_PROTOCOL_GUID =
    FW_GUID(0x5F87BA17, 0x957D, 0x433D, 0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99);

// VerifyPkcs7 operations.
inline constexpr UINT8 kPkcs7Release = 0;             // drop what is held for this signature
inline constexpr UINT8 kPkcs7VerifyDb = 1;            // signer chains to TrustedCert, signs *Data
inline constexpr UINT8 kPkcs7DigestAlgorithm = 6;     // (*Data)[0] = 0 SHA-1 .. 3 SHA-512
inline constexpr UINT8 kPkcs7MatchDbx = 12;           // TrustedCert is the signer or in its chain
inline constexpr UINT8 kPkcs7VerifyTimestamp = 16;    // *DataSize = signing time (low 32 bits)
inline constexpr UINT8 kPkcs7SignerChain = 17;        // *Data = certificate list (pool)
inline constexpr UINT8 kPkcs7OtherCertificates = 18;  // *Data = certificate list (pool)

// Flags the driver passes.
inline constexpr UINT32 kPkcs7FlagsQuery = 1;   // operation 6
inline constexpr UINT32 kPkcs7FlagsVerify = 3;  // operations 1, 12, 16, 17, 18

// Digest algorithm numbers of operation 6 (also the driver's digest indices).
inline constexpr UINT8 kPkcs7Sha1 = 0;
inline constexpr UINT8 kPkcs7Sha256 = 1;
inline constexpr UINT8 kPkcs7Sha384 = 2;
inline constexpr UINT8 kPkcs7Sha512 = 3;

// Hash algorithm GUIDs HashRegions takes.
inline constexpr EFI_GUID SIGNATURE_SERVICE_HASH_SHA1_GUID =
    FW_GUID(0x2AE9D80F, 0x3FB2, 0x4095, 0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6);
inline constexpr EFI_GUID SIGNATURE_SERVICE_HASH_SHA256_GUID =
    FW_GUID(0x51AA59DE, 0xFDF2, 0x4EA3, 0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9);
inline constexpr EFI_GUID SIGNATURE_SERVICE_HASH_SHA384_GUID =
    FW_GUID(0xEFA96432, 0xDE33, 0x4DD2, 0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A);
inline constexpr EFI_GUID SIGNATURE_SERVICE_HASH_SHA512_GUID =
    FW_GUID(0xCAA4381E, 0x750C, 0x4770, 0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30);

// The certificate list of operations 17 and 18: one byte N, then N packed records.
#pragma pack(push, 1)
struct SignatureServiceCertificateRecord {
  UINT32 Length;   // bytes of DER
  UINT64 Address;  // where the DER certificate lies
};
#pragma pack(pop)
static_assert(sizeof(SignatureServiceCertificateRecord) == 12);

struct SignatureServiceProtocol;

// Operation 0: Data and DataSize NULL. Operations 1, 12, 16: TrustedCert is a database entry's
// data (TrustedCertSize = SignatureSize - 16), *Data the image digest and *DataSize its size.
// Operation 6: *Data points to a 1-byte buffer. Operations 17, 18: *Data NULL in, a pool buffer
// (freed by the caller with FreePool) out.
using SignatureServiceVerifyPkcs7 = EFI_STATUS(EFIAPI *)(SignatureServiceProtocol *This, const UINT8 *P7Data,
                                                          UINTN P7Size, const UINT8 *TrustedCert,
                                                          UINTN TrustedCertSize, UINT8 **Data,
                                                          UINTN *DataSize, UINT8 Operation, UINT32 Flags);
// The digest of the concatenation of the regions, in order, into Digest.
using SignatureServiceHashRegions = EFI_STATUS(EFIAPI *)(SignatureServiceProtocol *This,
                                                          const EFI_GUID *HashAlgorithm, UINTN RegionCount,
                                                          const UINT8 **Addresses, const UINTN *Lengths,
                                                          UINT8 *Digest);

struct SignatureServiceProtocol {
  void *Slot0;
  void *Slot1;
  SignatureServiceVerifyPkcs7 VerifyPkcs7;  // slot 2
  SignatureServiceHashRegions HashRegions;  // slot 3
};
