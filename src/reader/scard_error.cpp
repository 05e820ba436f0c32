/*
 * Turns a PC/SC result code into an English text. scard_error_text first passes the code through
 * normalise_code, which maps codes outside the table to SCARD_F_UNKNOWN_ERROR, then reads the text
 * by index from one constant table that holds two runs of codes end to end. The codes between the
 * runs have no entries, so the index is worked out separately for each run. A compile-time check
 * ties the table to the run bounds, so an entry dropped or moved on its own stops the build.
 */
#include "reader/scard_error.h"

#include <array>
#include <cstddef>

#include "reader/pcsc.h"

namespace tapquill::reader {
namespace {

using pcsc::result_code;

// pcsc-lite has no name for these: its SCARD_E_UNSUPPORTED_FEATURE is 0x8010001F, the code
// that winscard calls SCARD_E_UNEXPECTED, and it leaves out the cache warnings. Winscard's
// values, under names that cannot meet a header's macro.
constexpr std::uint32_t E_UNSUPPORTED_FEATURE = 0x80100022;
// These three close the second run, directly after SCARD_W_CARD_NOT_AUTHENTICATED (0x8010006F).
constexpr std::uint32_t W_CACHE_ITEM_NOT_FOUND = 0x80100070;
constexpr std::uint32_t W_CACHE_ITEM_STALE = 0x80100071;
constexpr std::uint32_t W_CACHE_ITEM_TOO_BIG = 0x80100072;

// The code is stored beside its text although the lookup does not read it: in_code_order compares
// it with the entry's position. The text views a string literal, so it stays valid as long as the
// program runs.
struct ScardText {
    std::uint32_t code;
    std::string_view text;
};

// Two runs of consecutive codes, in code order, so that a code finds its text by subtraction.
constexpr std::array<ScardText, 63> SCARD_TEXTS = {{
    {result_code(SCARD_F_INTERNAL_ERROR), "An internal consistency check failed"},
    {result_code(SCARD_E_CANCELLED), "The action was cancelled by an SCardCancel request"},
    {result_code(SCARD_E_INVALID_HANDLE), "The supplied handle was invalid"},
    {result_code(SCARD_E_INVALID_PARAMETER),
     "One or more of the supplied parameters could not be properly interpreted"},
    {result_code(SCARD_E_INVALID_TARGET), "Registry startup information is missing or invalid"},
    {result_code(SCARD_E_NO_MEMORY), "Not enough memory available to complete this command"},
    {result_code(SCARD_F_WAITED_TOO_LONG), "An internal consistency timer has expired"},
    {result_code(SCARD_E_INSUFFICIENT_BUFFER),
     "The data buffer to receive returned data is too small for the returned data"},
    {result_code(SCARD_E_UNKNOWN_READER), "The specified reader name is not recognized"},
    {result_code(SCARD_E_TIMEOUT), "The user-specified timeout value has expired"},
    {result_code(SCARD_E_SHARING_VIOLATION),
     "The smart card cannot be accessed because of other connections outstanding"},
    {result_code(SCARD_E_NO_SMARTCARD),
     "The operation requires a Smart Card, but no Smart Card is currently in the device"},
    {result_code(SCARD_E_UNKNOWN_CARD), "The specified smart card name is not recognized"},
    {result_code(SCARD_E_CANT_DISPOSE),
     "The system could not dispose of the media in the requested manner"},
    {result_code(SCARD_E_PROTO_MISMATCH),
     "The requested protocols are incompatible with the protocol currently in use with the "
     "smart card"},
    {result_code(SCARD_E_NOT_READY), "The reader or smart card is not ready to accept commands"},
    {result_code(SCARD_E_INVALID_VALUE),
     "One or more of the supplied parameters values could not be properly interpreted"},
    {result_code(SCARD_E_SYSTEM_CANCELLED),
     "The action was cancelled by the system, presumably to log off or shut down"},
    {result_code(SCARD_F_COMM_ERROR), "An internal communications error has been detected"},
    {result_code(SCARD_F_UNKNOWN_ERROR),
     "An internal error has been detected, but the source is unknown"},
    {result_code(SCARD_E_INVALID_ATR),
     "An ATR obtained from the registry is not a valid ATR string"},
    {result_code(SCARD_E_NOT_TRANSACTED), "An attempt was made to end a non-existent transaction"},
    {result_code(SCARD_E_READER_UNAVAILABLE),
     "The specified reader is not currently available for use"},
    {result_code(SCARD_P_SHUTDOWN),
     "The operation has been aborted to allow the server application to exit"},
    {result_code(SCARD_E_PCI_TOO_SMALL), "The PCI Receive buffer was too small"},
    {result_code(SCARD_E_READER_UNSUPPORTED),
     "The reader driver does not meet minimal requirements for support"},
    {result_code(SCARD_E_DUPLICATE_READER),
     "The reader driver did not produce a unique reader name"},
    {result_code(SCARD_E_CARD_UNSUPPORTED),
     "The smart card does not meet minimal requirements for support"},
    {result_code(SCARD_E_NO_SERVICE), "The Smart card resource manager is not running"},
    {result_code(SCARD_E_SERVICE_STOPPED), "The Smart card resource manager has shut down"},
    {result_code(SCARD_E_UNEXPECTED), "An unexpected card error has occurred"},
    {result_code(SCARD_E_ICC_INSTALLATION), "No primary provider can be found for the smart card"},
    {result_code(SCARD_E_ICC_CREATEORDER),
     "The requested order of object creation is not supported"},
    {E_UNSUPPORTED_FEATURE, "This smart card does not support the requested feature"},
    {result_code(SCARD_E_DIR_NOT_FOUND),
     "The identified directory does not exist in the smart card"},
    {result_code(SCARD_E_FILE_NOT_FOUND), "The identified file does not exist in the smart card"},
    {result_code(SCARD_E_NO_DIR), "The supplied path does not represent a smart card directory"},
    {result_code(SCARD_E_NO_FILE), "The supplied path does not represent a smart card file"},
    {result_code(SCARD_E_NO_ACCESS), "Access is denied to this file"},
    {result_code(SCARD_E_WRITE_TOO_MANY),
     "The smart card does not have enough memory to store the information"},
    {result_code(SCARD_E_BAD_SEEK),
     "There was an error trying to set the smart card file object pointer"},
    {result_code(SCARD_E_INVALID_CHV), "The supplied PIN is incorrect"},
    {result_code(SCARD_E_UNKNOWN_RES_MNG),
     "An unrecognized error code was returned from a layered component"},
    {result_code(SCARD_E_NO_SUCH_CERTIFICATE), "The requested certificate does not exist"},
    {result_code(SCARD_E_CERTIFICATE_UNAVAILABLE),
     "The requested certificate could not be obtained"},
    {result_code(SCARD_E_NO_READERS_AVAILABLE), "Cannot find a smart card reader"},
    {result_code(SCARD_E_COMM_DATA_LOST),
     "A communications error with the smart card has been detected. Retry the operation"},
    {result_code(SCARD_E_NO_KEY_CONTAINER),
     "The requested key container does not exist on the smart card"},
    {result_code(SCARD_E_SERVER_TOO_BUSY),
     "The smart card resource manager is too busy to complete this operation"},

    {result_code(SCARD_W_UNSUPPORTED_CARD),
     "The reader cannot communicate with the card, due to ATR string configuration conflicts"},
    {result_code(SCARD_W_UNRESPONSIVE_CARD), "The smart card is not responding to a reset"},
    {result_code(SCARD_W_UNPOWERED_CARD),
     "Power has been removed from the smart card, so that further communication is not "
     "possible"},
    {result_code(SCARD_W_RESET_CARD),
     "The smart card has been reset, so any shared state information is invalid"},
    {result_code(SCARD_W_REMOVED_CARD),
     "The smart card has been removed, so further communication is not possible"},
    {result_code(SCARD_W_SECURITY_VIOLATION), "Access was denied because of a security violation"},
    {result_code(SCARD_W_WRONG_CHV),
     "The card cannot be accessed because the wrong PIN was presented"},
    {result_code(SCARD_W_CHV_BLOCKED),
     "The card cannot be accessed because the maximum number of PIN entry attempts has been "
     "reached"},
    {result_code(SCARD_W_EOF), "The end of the smart card file has been reached"},
    {result_code(SCARD_W_CANCELLED_BY_USER),
     "The user pressed \"Cancel\" on a Smart Card Selection Dialog"},
    {result_code(SCARD_W_CARD_NOT_AUTHENTICATED), "No PIN was presented to the smart card"},
    {W_CACHE_ITEM_NOT_FOUND, "The requested item could not be found in the cache"},
    {W_CACHE_ITEM_STALE, "The requested cache item is too old and was deleted from the cache"},
    {W_CACHE_ITEM_TOO_BIG,
     "The new cache item exceeds the maximum per-item size defined for the cache"},
}};

// Both ends of each run are inclusive: 0x80100001 to 0x80100031 and 0x80100065 to 0x80100072. A
// code added at the end of a run needs that bound moved as well, and the array size raised with
// it.
constexpr std::uint32_t FIRST_RUN_START = result_code(SCARD_F_INTERNAL_ERROR);
constexpr std::uint32_t FIRST_RUN_END = result_code(SCARD_E_SERVER_TOO_BUSY);
constexpr std::uint32_t SECOND_RUN_START = result_code(SCARD_W_UNSUPPORTED_CARD);
constexpr std::uint32_t SECOND_RUN_END = W_CACHE_ITEM_TOO_BIG;
// The ends are inclusive, hence the 1: 0x31 - 0x01 + 1 = 49 entries. This is also the index of the
// second run's first text, which leaves 14 of the 63 places to that run.
constexpr std::size_t FIRST_RUN_SIZE = FIRST_RUN_END - FIRST_RUN_START + 1;

// Holds when every entry sits where the subtraction looks for it, and no text ends with a
// full stop: the messages set each text inside a sentence of their own.
constexpr bool in_code_order(const std::array<ScardText, 63>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The expected code grows by one per position and jumps where the second run begins:
        // position 48 gives 0x80100031, position 49 gives 0x80100065.
        const std::uint32_t expected =
            i < FIRST_RUN_SIZE ? FIRST_RUN_START + static_cast<std::uint32_t>(i)
                               : SECOND_RUN_START + static_cast<std::uint32_t>(i - FIRST_RUN_SIZE);
        // With fewer than 63 initialisers the array is filled up with zero codes and empty texts,
        // which fail here too.
        if (texts[i].code != expected || texts[i].text.empty() || texts[i].text.ends_with('.')) {
            return false;
        }
    }
    // The loop proves the order but not the length. If the table stopped before SECOND_RUN_END,
    // codes that normalise_code accepts would index past its end.
    return texts.back().code == SECOND_RUN_END;
}
// Evaluated with the constants of the PC/SC header being built against, so a header that gives a
// named code another value fails to compile instead of shifting texts to the wrong codes.
static_assert(in_code_order(SCARD_TEXTS));

constexpr bool in_range(std::uint32_t code, std::uint32_t first, std::uint32_t last) {
    return code >= first && code <= last;
}

}  // namespace

// Leaves codes that have a text as they are and folds the rest into SCARD_F_UNKNOWN_ERROR, among
// them 0 (success) and values between the runs such as 0x80100040. The result is therefore valid
// input for the subtractions in scard_error_text.
std::uint32_t normalise_code(std::uint32_t code) {
    if (in_range(code, FIRST_RUN_START, FIRST_RUN_END) ||
        in_range(code, SECOND_RUN_START, SECOND_RUN_END)) {
        return code;
    }
    // The fallback lies in the first run itself, so it has a text and normalising twice changes
    // nothing.
    return result_code(SCARD_F_UNKNOWN_ERROR);
}

// Gives a non-empty text for every code. A caller that treats success differently has to test for
// 0 first, since 0 gets the unknown-error text.
std::string_view scard_error_text(std::uint32_t code) {
    // Has to come before the subtractions: a raw 0 minus FIRST_RUN_START would wrap round to a
    // large unsigned index.
    const std::uint32_t n = normalise_code(code);
    if (n >= SECOND_RUN_START) {
        // 0x80100070 gives 49 + (0x70 - 0x65) = 60, the entry for an item not found in the cache.
        return SCARD_TEXTS[FIRST_RUN_SIZE + (n - SECOND_RUN_START)].text;
    }
    // SCARD_F_UNKNOWN_ERROR, 0x80100014, gives 0x14 - 0x01 = 19, the twentieth entry.
    return SCARD_TEXTS[n - FIRST_RUN_START].text;
}

}  // namespace tapquill::reader
