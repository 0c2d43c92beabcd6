// ICU, opened on first use instead of at program start (see shared_library.h). Linked into the
// program, its tables of pointers took pages that the loader writes at every start, while only
// text outside ASCII, the unicode module and character sets other than UTF-8 need it. Only its
// C interface is called, so that no C++ object crosses into the library's own C++ runtime.
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "base/shared_library.h"

namespace {

// Defines ICU's C functions under the names its headers declare, so callers include those headers
// as usual and each call is passed on to the library behind this one handle. The file name is
// joined from two literals at compile time: with headers of version 72 it is "libicuuc.so.72".
// That ties the file to the same version as the suffix on the function names, so the two must come
// from the same headers. In each entry the parameter list must match ICU's declaration and the
// argument list must repeat its names in order; the parentheses keep their commas inside one macro
// argument.
morvith::base::SharedLibrary icuCommon{"libicuuc.so." U_ICU_VERSION_SHORT, {}, nullptr};

}  // namespace

// ICU's headers rename every function to carry the version (u_charType becomes u_charType_72);
// passing the name through this macro expands it before it is defined and looked up.
#define MORVITH_ICU(ret, name, params, args) MORVITH_SHARED_FUNCTION(icuCommon, ret, name, params, args)

// Character properties.
MORVITH_ICU(int8_t, u_charType, (UChar32 c), (c))
MORVITH_ICU(UChar32, u_foldCase, (UChar32 c, uint32_t options), (c, options))
MORVITH_ICU(int32_t, u_getIntPropertyValue, (UChar32 c, UProperty which), (c, which))
MORVITH_ICU(UBool, u_hasBinaryProperty, (UChar32 c, UProperty which), (c, which))
MORVITH_ICU(UBool, u_isalnum, (UChar32 c), (c))
MORVITH_ICU(UChar32, u_tolower, (UChar32 c), (c))
MORVITH_ICU(UChar32, u_totitle, (UChar32 c), (c))
MORVITH_ICU(UChar32, u_toupper, (UChar32 c), (c))
MORVITH_ICU(const char*, u_errorName, (UErrorCode code), (code))

// Strings.
MORVITH_ICU(UChar*, u_strFromUTF8WithSub,
            (UChar * dest, int32_t capacity, int32_t* length, const char* src, int32_t srcLength,
             UChar32 substitute, int32_t* substitutions, UErrorCode* status),
            (dest, capacity, length, src, srcLength, substitute, substitutions, status))
MORVITH_ICU(char*, u_strToUTF8WithSub,
            (char* dest, int32_t capacity, int32_t* length, const UChar* src, int32_t srcLength,
             UChar32 substitute, int32_t* substitutions, UErrorCode* status),
            (dest, capacity, length, src, srcLength, substitute, substitutions, status))
MORVITH_ICU(int32_t, u_strToLower,
            (UChar * dest, int32_t capacity, const UChar* src, int32_t srcLength,
             const char* locale, UErrorCode* status),
            (dest, capacity, src, srcLength, locale, status))
MORVITH_ICU(int32_t, u_strToUpper,
            (UChar * dest, int32_t capacity, const UChar* src, int32_t srcLength,
             const char* locale, UErrorCode* status),
            (dest, capacity, src, srcLength, locale, status))
MORVITH_ICU(int32_t, u_strFoldCase,
            (UChar * dest, int32_t capacity, const UChar* src, int32_t srcLength,
             uint32_t options, UErrorCode* status),
            (dest, capacity, src, srcLength, options, status))
MORVITH_ICU(UCaseMap*, ucasemap_open, (const char* locale, uint32_t options, UErrorCode* status),
            (locale, options, status))
MORVITH_ICU(void, ucasemap_close, (UCaseMap * map), (map))
MORVITH_ICU(int32_t, ucasemap_toTitle,
            (UCaseMap * map, UChar* dest, int32_t capacity, const UChar* src, int32_t srcLength,
             UErrorCode* status),
            (map, dest, capacity, src, srcLength, status))
MORVITH_ICU(UBreakIterator*, ubrk_open,
            (UBreakIteratorType type, const char* locale, const UChar* text, int32_t length,
             UErrorCode* status),
            (type, locale, text, length, status))
MORVITH_ICU(void, ubrk_close, (UBreakIterator * it), (it))
MORVITH_ICU(int32_t, ubrk_first, (UBreakIterator * it), (it))
MORVITH_ICU(int32_t, ubrk_next, (UBreakIterator * it), (it))
MORVITH_ICU(const UNormalizer2*, unorm2_getNFCInstance, (UErrorCode * status), (status))
MORVITH_ICU(const UNormalizer2*, unorm2_getNFDInstance, (UErrorCode * status), (status))
MORVITH_ICU(const UNormalizer2*, unorm2_getNFKCInstance, (UErrorCode * status), (status))
MORVITH_ICU(const UNormalizer2*, unorm2_getNFKDInstance, (UErrorCode * status), (status))
MORVITH_ICU(int32_t, unorm2_normalize,
            (const UNormalizer2* norm, const UChar* src, int32_t length, UChar* dest,
             int32_t capacity, UErrorCode* status),
            (norm, src, length, dest, capacity, status))

// Locales.
MORVITH_ICU(int32_t, uloc_forLanguageTag,
            (const char* tag, char* id, int32_t capacity, int32_t* parsed, UErrorCode* status),
            (tag, id, capacity, parsed, status))
MORVITH_ICU(int32_t, uloc_getLanguage,
            (const char* id, char* out, int32_t capacity, UErrorCode* status),
            (id, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getScript,
            (const char* id, char* out, int32_t capacity, UErrorCode* status),
            (id, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getCountry,
            (const char* id, char* out, int32_t capacity, UErrorCode* status),
            (id, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getVariant,
            (const char* id, char* out, int32_t capacity, UErrorCode* status),
            (id, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getDisplayLanguage,
            (const char* id, const char* in, UChar* out, int32_t capacity, UErrorCode* status),
            (id, in, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getDisplayScript,
            (const char* id, const char* in, UChar* out, int32_t capacity, UErrorCode* status),
            (id, in, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getDisplayCountry,
            (const char* id, const char* in, UChar* out, int32_t capacity, UErrorCode* status),
            (id, in, out, capacity, status))
MORVITH_ICU(int32_t, uloc_getDisplayVariant,
            (const char* id, const char* in, UChar* out, int32_t capacity, UErrorCode* status),
            (id, in, out, capacity, status))

// Character set converters.
MORVITH_ICU(UConverter*, ucnv_open, (const char* name, UErrorCode* status), (name, status))
MORVITH_ICU(void, ucnv_close, (UConverter * c), (c))
MORVITH_ICU(void, ucnv_toUnicode,
            (UConverter * c, UChar** target, const UChar* targetLimit, const char** source,
             const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status),
            (c, target, targetLimit, source, sourceLimit, offsets, flush, status))
MORVITH_ICU(void, ucnv_fromUnicode,
            (UConverter * c, char** target, const char* targetLimit, const UChar** source,
             const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* status),
            (c, target, targetLimit, source, sourceLimit, offsets, flush, status))
MORVITH_ICU(void, ucnv_setToUCallBack,
            (UConverter * c, UConverterToUCallback action, const void* context,
             UConverterToUCallback* oldAction, const void** oldContext, UErrorCode* status),
            (c, action, context, oldAction, oldContext, status))
MORVITH_ICU(void, ucnv_setFromUCallBack,
            (UConverter * c, UConverterFromUCallback action, const void* context,
             UConverterFromUCallback* oldAction, const void** oldContext, UErrorCode* status),
            (c, action, context, oldAction, oldContext, status))
MORVITH_ICU(void, ucnv_cbToUWriteUChars,
            (UConverterToUnicodeArgs * args, const UChar* source, int32_t length,
             int32_t offsetIndex, UErrorCode* status),
            (args, source, length, offsetIndex, status))
MORVITH_ICU(void, ucnv_cbFromUWriteUChars,
            (UConverterFromUnicodeArgs * args, const UChar** source, const UChar* sourceLimit,
             int32_t offsetIndex, UErrorCode* status),
            (args, source, sourceLimit, offsetIndex, status))
// A callback: the converter calls this definition, which calls the library's.
MORVITH_ICU(void, UCNV_FROM_U_CALLBACK_STOP,
            (const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
             int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
             UErrorCode* status),
            (context, args, units, length, codePoint, reason, status))
