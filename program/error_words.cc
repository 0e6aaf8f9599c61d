/*
 * Maps a Status to a reason and a hint for the user. kTable rows pair a code with two texts marked
 * by HV_N_; the texts are translated only when used, through tr. Rows for program error numbers
 * hold negated values, and the one HTTP row holds a positive status. words_for matches on both the
 * value and its sign, so a status never finds a row of the other kind. An unmatched status gets
 * one of two generic rows that carries its actual code. explain translates the row, puts a given
 * address in place of "{server}", and formats the two lines.
 */
#include "program/error_words.h"

#include "base/language.h"
#include "base/status.h"
#include "base/text.h"

namespace hv {

namespace {

// This is stored positive, like any status the server answers with.
constexpr int kHttpNotFound = 404;

// The codes of HTTP statuses are shown positive: they are the server's
// answer, not an error number of ours.
const std::vector<ErrorWords> kTable = {
    {-error_number::kNetTlsFailure,
     HV_N_("the secure connection (TLS) could not be set up: the server does not speak HTTPS "
           "at this address"),
     HV_N_("if the server offers plain HTTP there, use {server}")},
    {-error_number::kNetInvalidCertificate,
     HV_N_("the server's certificate is not trusted, or it belongs to another name"),
     HV_N_("trust its certificate authority through SSL_CERT_FILE or CURL_CA_BUNDLE, or check "
           "the address")},
    {-error_number::kNetCannotConnect,
     HV_N_("nothing is listening at this address and port (the connection was refused)"),
     HV_N_("check the server's address and port, and that the server runs")},
    {-error_number::kNetNameNotResolved, HV_N_("the server's name could not be resolved"),
     HV_N_("check the spelling of the name and the network connection")},
    {-error_number::kNetTimeout, HV_N_("the server did not answer in time"),
     HV_N_("check the network connection, or try again later")},
    {-error_number::kNetConnectionAborted, HV_N_("the connection broke off while sending"),
     HV_N_("try again; if it keeps happening, check the network and any proxy")},
    {-error_number::kNetConnectionReset, HV_N_("the connection was reset while receiving"),
     HV_N_("try again; if it keeps happening, check the network and any proxy")},
    {-error_number::kNetInvalidResponse, HV_N_("the server's answer could not be read as HTTP"),
     HV_N_("if the server speaks HTTPS at this address, use {server}")},
    {-error_number::kNetInvalidUrl, HV_N_("the server address is not valid"),
     HV_N_("write it as [http://|https://][LOGIN@]SERVER[:PORT][/FOLDER]")},
    {-error_number::kNetInternal, HV_N_("the connection failed"),
     HV_N_("run again with -d to see the details, or use {server}")},
    {-error_number::kNotLoggedIn,
     HV_N_("the server did not accept the session (it refused or dropped it at once)"),
     HV_N_("try again; if it keeps happening, the server's session settings need a look")},
    {-error_number::kWrongPassword, HV_N_("the login name or the password is wrong"),
     HV_N_("check the login and the password (in a profile: VESMO_LOGIN and VESMO_PASSWD)")},
    {-error_number::kAccessDenied, HV_N_("the server refused access"),
     HV_N_("check that this account may use the server")},
    {-error_number::kBadAnswer, HV_N_("the answer does not follow the Vesmo protocol"),
     HV_N_("check that the address, with its folder, names a Vesmo server")},
    {-error_number::kHeaderTooLarge, HV_N_("the server's answer header is too large"),
     HV_N_("check that the address, with its folder, names a Vesmo server")},
    {-error_number::kInvalidName, HV_N_("the login data are too long to be sent"),
     HV_N_("use a shorter login, password or folder")},
    {-error_number::kOutOfMemory, HV_N_("the program ran out of memory"),
     HV_N_("close other programs and try again")},
    {kHttpNotFound, HV_N_("the server has no Vesmo script (connect.php) at this address"),
     HV_N_("check the folder in the address")},
};

// The code 0 is a placeholder; words_for puts in the real code before returning.
const ErrorWords kHttpOther = {0, HV_N_("the server answered with an HTTP error status"),
                               HV_N_("check the address and its folder, or try again later")};
const ErrorWords kOther = {0, HV_N_("the server reported an error"),
                           HV_N_("run again with -d to see the details")};

}  // namespace

// The reference points to the namespace-level vector, which lives for the whole program.
const std::vector<ErrorWords>& error_table() { return kTable; }

ErrorWords words_for(const Status& status) {
  const bool http = status.is(ErrorKind::kHttpStatus);
  const int code = http ? status.number() : status.code();
  // A linear scan in which the first matching row wins.
  for (const ErrorWords& row : kTable) {
    // An HTTP status is never mistaken for an error number, nor the reverse.
    if (row.code == code && (row.code > 0) == http) return row;
  }
  ErrorWords row = http ? kHttpOther : kOther;
  row.code = code;
  return row;
}

std::string explain(const Status& status, const std::string& other_address) {
  ErrorWords row = words_for(status);
  std::string hint = tr(row.hint);
  size_t at = hint.find("{server}");
  // Only the first "{server}" is replaced, and 8 is its length. Hints without it stay as they are.
  if (at != std::string::npos) hint.replace(at, 8, other_address);
  // Reasons and hints carry no final period; the format adds it after each.
  return format(tr("Why: %s.\nWhat to try: %s."), tr(row.reason), hint.c_str());
}

}  // namespace hv
