/* The WireGuard driver library's interface: its six entry points and the configuration records
 * they take and give. Plain C, shared by the library (driver/) and by the service's binding that
 * loads it. The records are the driver's published layout: little-endian, 8-byte aligned, one
 * interface record, then each peer record followed by that peer's allowed-IP records. */
#ifndef VORNIK_WIREGUARD_ABI_H
#define VORNIK_WIREGUARD_ABI_H

#include <errno.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define WIREGUARD_ABI_ASSERT(cond, why) static_assert(cond, why)
typedef char16_t WIREGUARD_WCHAR;
#else
#define WIREGUARD_ABI_ASSERT(cond, why) _Static_assert(cond, why)
typedef uint_least16_t WIREGUARD_WCHAR;
#endif

WIREGUARD_ABI_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian");

/* The driver's opaque adapter handle; null means failure. */
typedef void* WIREGUARD_ADAPTER_HANDLE;

/* A GUID an adapter may be asked to take; the service always passes none (a null pointer). */
typedef struct WIREGUARD_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} WIREGUARD_GUID;

/* A boolean result: 0 is false (the reason is in errno), anything else true. */
typedef int32_t WIREGUARD_BOOL;

typedef int32_t WIREGUARD_ADAPTER_STATE;
#define WIREGUARD_ADAPTER_STATE_DOWN 0
#define WIREGUARD_ADAPTER_STATE_UP 1

/* Address families as the records write them. */
#define WIREGUARD_AF_INET 2
#define WIREGUARD_AF_INET6 23

/* When WireGuardGetConfiguration's buffer is too small it returns false, sets errno to this value
 * and writes the size it needs into the byte count. */
#define WIREGUARD_ERRNO_MORE_DATA ERANGE /* "the result is too large for the buffer given" */

/* The calls on an adapter whose engine has ended, or whose interface no longer exists, fail with
 * this value: the adapter is gone, and closing it is all that is left to do. */
#define WIREGUARD_ERRNO_ADAPTER_GONE ENODEV

/* WireGuardCreateAdapter succeeds with errno set to this value when it first removed what an
 * earlier run left under the adapter's name (an interface, an engine still serving the control
 * socket, or the socket file): the process that creates an adapter owns its name. Otherwise a
 * success leaves errno 0. An adapter of that name that this process still holds is refused with
 * the same value. */
#define WIREGUARD_ERRNO_LEFTOVER_REMOVED EEXIST

/* Interface flags. */
#define WIREGUARD_INTERFACE_HAS_PUBLIC_KEY 1u
#define WIREGUARD_INTERFACE_HAS_PRIVATE_KEY 2u
#define WIREGUARD_INTERFACE_HAS_LISTEN_PORT 4u
#define WIREGUARD_INTERFACE_REPLACE_PEERS 8u

/* Peer flags. */
#define WIREGUARD_PEER_HAS_PUBLIC_KEY 1u
#define WIREGUARD_PEER_HAS_PRESHARED_KEY 2u
#define WIREGUARD_PEER_HAS_PERSISTENT_KEEPALIVE 4u
#define WIREGUARD_PEER_HAS_ENDPOINT 8u
#define WIREGUARD_PEER_REPLACE_ALLOWED_IPS 32u
#define WIREGUARD_PEER_REMOVE 64u
#define WIREGUARD_PEER_UPDATE_ONLY 128u

/* A socket address, IPv4 or IPv6, with its port in network byte order. 28 bytes. */
typedef struct WIREGUARD_SOCKADDR_IN {
  uint16_t Family; /* WIREGUARD_AF_INET */
  uint16_t Port;
  uint8_t Address[4];
  uint8_t Zero[8];
} WIREGUARD_SOCKADDR_IN;

typedef struct WIREGUARD_SOCKADDR_IN6 {
  uint16_t Family; /* WIREGUARD_AF_INET6 */
  uint16_t Port;
  uint32_t FlowInfo;
  uint8_t Address[16];
  uint32_t ScopeId;
} WIREGUARD_SOCKADDR_IN6;

typedef union WIREGUARD_SOCKADDR_INET {
  WIREGUARD_SOCKADDR_IN Ipv4;
  WIREGUARD_SOCKADDR_IN6 Ipv6;
  uint16_t Family; /* 0: no address */
} WIREGUARD_SOCKADDR_INET;

/* The interface record, 80 bytes. */
typedef struct __attribute__((aligned(8))) WIREGUARD_INTERFACE {
  uint32_t Flags;
  uint16_t ListenPort;
  uint8_t PrivateKey[32];
  uint8_t PublicKey[32];
  uint8_t Alignment0[2];
  uint32_t PeersCount;
  uint32_t Alignment1;
} WIREGUARD_INTERFACE;

/* One peer record, 136 bytes; AllowedIPsCount allowed-IP records follow it. */
typedef struct __attribute__((aligned(8))) WIREGUARD_PEER {
  uint32_t Flags;
  uint32_t Reserved;
  uint8_t PublicKey[32];
  uint8_t PresharedKey[32];
  uint16_t PersistentKeepalive;
  uint8_t Alignment0[2];
  WIREGUARD_SOCKADDR_INET Endpoint;
  uint64_t TxBytes;
  uint64_t RxBytes;
  uint64_t LastHandshake; /* 100 ns units since 1601-01-01 UTC; 0 = never */
  uint32_t AllowedIPsCount;
  uint32_t Alignment1;
} WIREGUARD_PEER;

/* One allowed IP, 24 bytes: the address in network byte order (4 bytes for IPv4, then zeros). */
typedef struct __attribute__((aligned(8))) WIREGUARD_ALLOWED_IP {
  uint8_t Address[16];
  uint16_t AddressFamily;
  uint8_t Cidr;
  uint8_t Alignment[5];
} WIREGUARD_ALLOWED_IP;

WIREGUARD_ABI_ASSERT(sizeof(WIREGUARD_SOCKADDR_INET) == 28, "SOCKADDR_INET is 28 bytes");
WIREGUARD_ABI_ASSERT(sizeof(WIREGUARD_INTERFACE) == 80, "the interface record is 80 bytes");
WIREGUARD_ABI_ASSERT(sizeof(WIREGUARD_PEER) == 136, "a peer record is 136 bytes");
WIREGUARD_ABI_ASSERT(sizeof(WIREGUARD_ALLOWED_IP) == 24, "an allowed-IP record is 24 bytes");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_INTERFACE, PeersCount) == 72, "PeersCount at 72");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_PEER, PersistentKeepalive) == 72, "keepalive at 72");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_PEER, Endpoint) == 76, "Endpoint at 76");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_PEER, TxBytes) == 104, "TxBytes at 104");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_PEER, LastHandshake) == 120, "LastHandshake at 120");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_PEER, AllowedIPsCount) == 128, "count at 128");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_ALLOWED_IP, AddressFamily) == 16, "family at 16");
WIREGUARD_ABI_ASSERT(__builtin_offsetof(WIREGUARD_ALLOWED_IP, Cidr) == 18, "Cidr at 18");

/* The six entry points. Texts are UTF-16 with a terminating zero; the LUID is 64 bits (here the
 * interface index); a false result leaves the reason in errno. */
typedef WIREGUARD_ADAPTER_HANDLE (*WIREGUARD_CREATE_ADAPTER_FUNC)(const WIREGUARD_WCHAR* Name,
                                                                  const WIREGUARD_WCHAR* TunnelType,
                                                                  const WIREGUARD_GUID* RequestedGUID);
typedef void (*WIREGUARD_CLOSE_ADAPTER_FUNC)(WIREGUARD_ADAPTER_HANDLE Adapter);
typedef void (*WIREGUARD_GET_ADAPTER_LUID_FUNC)(WIREGUARD_ADAPTER_HANDLE Adapter, uint64_t* Luid);
typedef WIREGUARD_BOOL (*WIREGUARD_SET_ADAPTER_STATE_FUNC)(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                           WIREGUARD_ADAPTER_STATE State);
typedef WIREGUARD_BOOL (*WIREGUARD_SET_CONFIGURATION_FUNC)(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                           const WIREGUARD_INTERFACE* Config,
                                                           uint32_t Bytes);
typedef WIREGUARD_BOOL (*WIREGUARD_GET_CONFIGURATION_FUNC)(WIREGUARD_ADAPTER_HANDLE Adapter,
                                                           WIREGUARD_INTERFACE* Config,
                                                           uint32_t* Bytes);

#ifdef __cplusplus
}
#endif

#endif
