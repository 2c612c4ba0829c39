// Sessions, login and the PIN status of a refused login, against the fake module.

#include "pkcs11/pkcs11_session.h"

#include <gtest/gtest.h>

#include "fake_card_test.h"
#include "pkcs11/pkcs11_pin.h"
#include "pkcs11/return_code.h"
#include "pkcs11_test_support.h"
#include "support/log_capture.h"

namespace dokel::pkcs11 {
namespace {

using test::apiErrorOf;
using testing::LogCapture;

class SessionTest : public test::FakeCardTest {};

TEST_F(SessionTest, RefusedLoginGivesPinIncorrectWithTheCardsPinStatus) {
  struct Case {
    const char* name;
    CK_RV forcedLogin;  // CKR_OK: the wrong PIN is refused by the card itself
    CK_FLAGS tokenFlags;
    bool tokenInfoFails;
    const char* status;
    const char* message;
    unsigned long tokenInfoCalls;
  };
  const Case cases[] = {
      {"no PIN flag", CKR_OK, 0, false, "", "Hatalı PIN.", 1},
      {"final try", CKR_OK, CKF_USER_PIN_FINAL_TRY, false, "final_try",
       "Hatalı PIN. Son deneme hakkınız kaldı: bir kez daha yanlış girilirse kartınız kilitlenir.",
       1},
      {"count low", CKR_OK, CKF_USER_PIN_COUNT_LOW, false, "count_low",
       "Hatalı PIN. Deneme hakkınız azaldı; kartınızın kilitlenmemesi için PIN'inizi dikkatle "
       "girin.",
       1},
      {"count low and final try", CKR_OK, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, false,
       "final_try",
       "Hatalı PIN. Son deneme hakkınız kaldı: bir kez daha yanlış girilirse kartınız kilitlenir.",
       1},
      {"locked flag", CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY, false,
       "locked",
       "PIN kilitlendi. Kilidi PUK kodunuzla açabilir ya da sertifika sağlayıcınıza "
       "başvurabilirsiniz.",
       1},
      {"CKR_PIN_LOCKED, token not asked", CKR_PIN_LOCKED, 0, true, "locked",
       "PIN kilitlendi. Kilidi PUK kodunuzla açabilir ya da sertifika sağlayıcınıza "
       "başvurabilirsiniz.",
       0},
      {"a failure that says nothing of the card is still a refused PIN", CKR_FUNCTION_FAILED, 0,
       false, "", "Hatalı PIN.", 1},
      {"a cancelled entry too", CKR_FUNCTION_CANCELED, 0, false, "", "Hatalı PIN.", 1},
      {"token information unreadable", CKR_OK, CKF_USER_PIN_FINAL_TRY, true, "", "Hatalı PIN.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().setTokenFlags(kSlot, c.tokenFlags);
    fake().setResult(FAKE_P11_LOGIN, c.forcedLogin);
    fake().setResult(FAKE_P11_GET_TOKEN_INFO, c.tokenInfoFails ? CKR_DEVICE_ERROR : CKR_OK);
    const FakePkcs11Counters before = counters();

    auto session = openTokenSession(lib(), kSlot, "0000");

    ASSERT_FALSE(session.has_value());
    apierror::ApiError record = apiErrorOf(session.error());
    EXPECT_EQ(record.Code, "pin_incorrect");
    EXPECT_EQ(record.Message, c.message);
    EXPECT_EQ(record.PinStatus, c.status);
    EXPECT_EQ(session.error().text(), c.message);  // the error's text is the message alone
    const FakePkcs11Counters after = counters();
    EXPECT_EQ(after.calls[FAKE_P11_GET_TOKEN_INFO] - before.calls[FAKE_P11_GET_TOKEN_INFO],
              c.tokenInfoCalls);
    EXPECT_EQ(after.sessionsClosed - before.sessionsClosed, 1u);  // no half-open session
    EXPECT_EQ(after.openSessions, 0u);
    EXPECT_EQ(after.logins, 0u);
  }
}

TEST_F(SessionTest, LoginFailuresOfACardThatHasGoneAreNoTokenWithoutPinStatus) {
  // The token would report a PIN status if it were asked; a card that is not there has none.
  fake().setTokenFlags(kSlot, CKF_USER_PIN_FINAL_TRY);
  for (CK_RV rv : {CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_ERROR,
                   CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_TOKEN_NOT_RECOGNIZED}) {
    SCOPED_TRACE(returnCodeName(rv));
    fake().setResult(FAKE_P11_LOGIN, rv);
    const FakePkcs11Counters before = counters();

    auto session = openTokenSession(lib(), kSlot, kPin);

    ASSERT_FALSE(session.has_value());
    apierror::ApiError record = apiErrorOf(session.error());
    EXPECT_EQ(record.Code, "no_token");
    EXPECT_EQ(record.Message, "Bu slot için kart okuyucu bulunamadı.");
    EXPECT_EQ(record.PinStatus, "");
    EXPECT_EQ(returnCodeOf(session.error()), rv);  // the module's answer stays in the chain
    const FakePkcs11Counters after = counters();
    EXPECT_EQ(after.calls[FAKE_P11_GET_TOKEN_INFO], before.calls[FAKE_P11_GET_TOKEN_INFO]);
    EXPECT_EQ(after.openSessions, 0u);
  }
}

TEST_F(SessionTest, PinPadReaderTakesThePinWhenTheRequestBringsNone) {
  struct Case {
    const char* name;
    const char* pin;
    bool pinPad;         // the caller knows the token takes its PIN on the reader
    CK_RV readerAnswer;  // what the reader answers after the user typed
    const char* code;    // "" when the session opens
    bool loggedIn;
    bool pinWasNull;
    int told;  // notifications that the PIN is to be typed on the reader
  };
  const Case cases[] = {
      {"typed on the reader", "", true, CKR_OK, "", true, true, 1},
      {"a PIN that is given is still sent", kPin, true, CKR_OK, "", true, false, 0},
      {"no PIN-pad reader: no login", "", false, CKR_OK, "", false, false, 0},
      {"wrong PIN typed", "", true, CKR_PIN_INCORRECT, "pin_incorrect", false, true, 1},
      {"entry cancelled on the reader", "", true, CKR_FUNCTION_CANCELED, "pin_incorrect", false,
       true, 1},
      {"card pulled while typing", "", true, CKR_DEVICE_REMOVED, "no_token", false, true, 1},
  };
  fake().setTokenFlags(kSlot, CKF_PROTECTED_AUTHENTICATION_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The user takes a moment to type; the reader then answers.
    fake().setPinPadLogins(&c.readerAnswer, 1, 20);
    const unsigned long loginsBefore = counters().calls[FAKE_P11_LOGIN];
    int told = 0;
    unsigned long loginsBeforeTold = 99;
    const PinPadLogin pinPad{[&] {
      ++told;
      loginsBeforeTold = counters().calls[FAKE_P11_LOGIN] - loginsBefore;
    }};

    auto session = openTokenSession(lib(), kSlot, c.pin, c.pinPad ? &pinPad : nullptr);

    EXPECT_EQ(told, c.told);
    if (c.told > 0) {
      EXPECT_EQ(loginsBeforeTold, 0u);  // told before C_Login starts waiting
    }
    if (*c.code == '\0') {
      ASSERT_TRUE(session.has_value()) << session.error().text();
      EXPECT_EQ(session->loggedIn(), c.loggedIn);
      EXPECT_EQ(session->loggedInOnReader(), c.loggedIn && c.pinWasNull);
    } else {
      ASSERT_FALSE(session.has_value());
      EXPECT_EQ(apiErrorOf(session.error()).Code, c.code);
      EXPECT_EQ(apiErrorOf(session.error()).PinStatus, "");
      EXPECT_EQ(counters().openSessions, 0u);
    }
    const FakePkcs11Counters after = counters();
    if (c.loggedIn || *c.code != '\0') {
      EXPECT_EQ(after.lastLoginPinWasNull != 0, c.pinWasNull);
    } else {
      EXPECT_EQ(after.calls[FAKE_P11_LOGIN] - loginsBefore, 0u);
    }
  }
}

TEST_F(SessionTest, CorrectPinLogsInWithoutAskingTheToken) {
  auto session = openTokenSession(lib(), kSlot, kPin);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_TRUE(session->isOpen());
  EXPECT_TRUE(session->loggedIn());
  FakePkcs11Counters c = counters();
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.calls[FAKE_P11_GET_TOKEN_INFO], 0u);
  EXPECT_EQ(c.lastOpenSessionFlags, CKF_SERIAL_SESSION);  // read-only
  EXPECT_EQ(c.lastLoginPinLength, 4u);
}

TEST_F(SessionTest, EmptyPinOpensWithoutLogin) {
  auto session = openTokenSession(lib(), kSlot, "");
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(session->loggedIn());
  EXPECT_EQ(counters().calls[FAKE_P11_LOGIN], 0u);
  session->close();
  EXPECT_EQ(counters().calls[FAKE_P11_LOGOUT], 0u);
  EXPECT_EQ(counters().sessionsClosed, 1u);
}

TEST_F(SessionTest, ClosingTwiceLogsOutAndClosesOnce) {
  {
    auto session = openTokenSession(lib(), kSlot, kPin);
    ASSERT_TRUE(session.has_value());
    session->close();
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(session->lib(), nullptr);
    session->close();
    TokenSession moved = std::move(*session);
    moved.close();
  }  // and the destructors
  FakePkcs11Counters c = counters();
  EXPECT_EQ(c.calls[FAKE_P11_LOGOUT], 1u);
  EXPECT_EQ(c.calls[FAKE_P11_CLOSE_SESSION], 1u);
  EXPECT_EQ(c.openSessions, 0u);
}

TEST_F(SessionTest, DestructorClosesAnOpenSession) {
  { ASSERT_TRUE(openTokenSession(lib(), kSlot, kPin).has_value()); }
  EXPECT_EQ(counters().logouts, 1u);
  EXPECT_EQ(counters().openSessions, 0u);
}

TEST_F(SessionTest, OpenFailure) {
  fake().setSlotResult(FAKE_P11_OPEN_SESSION, kSlot, CKR_DEVICE_REMOVED);
  auto session = openTokenSession(lib(), kSlot, kPin);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(apiErrorOf(session.error()).Code, "session_open_failed");
  EXPECT_EQ(session.error().text(), "Oturum açılamadı.");
  EXPECT_EQ(counters().calls[FAKE_P11_LOGIN], 0u);
}

TEST_F(SessionTest, CloseFailuresAreWarningsOnly) {
  LogCapture log;
  auto session = openTokenSession(lib(), kSlot, kPin);
  ASSERT_TRUE(session.has_value());
  fake().setResult(FAKE_P11_LOGOUT, CKR_DEVICE_ERROR);
  fake().setResult(FAKE_P11_CLOSE_SESSION, CKR_SESSION_HANDLE_INVALID);
  session->close();
  session->close();

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "pkcs11");
  EXPECT_EQ(entries[0].UserMessage, "kart çıkışı yapılamadı (logout)");
  EXPECT_EQ(entries[0].Technical, "pkcs11: 0x30: CKR_DEVICE_ERROR");
  EXPECT_EQ(entries[1].UserMessage, "kart oturumu kapatılamadı");
  EXPECT_EQ(entries[1].Technical, "pkcs11: 0xB3: CKR_SESSION_HANDLE_INVALID");
}

TEST_F(SessionTest, FailedCloseAfterRefusedLoginIsLoggedAndPinNeverAppears) {
  LogCapture log;
  fake().setResult(FAKE_P11_CLOSE_SESSION, CKR_DEVICE_ERROR);
  const std::string wrongPin = "987654";
  auto session = openTokenSession(lib(), kSlot, wrongPin);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(apiErrorOf(session.error()).Code, "pin_incorrect");

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].UserMessage, "başarısız giriş sonrası oturum kapatılamadı");
  EXPECT_EQ(entries[0].Technical, "pkcs11: 0x30: CKR_DEVICE_ERROR");
  for (const Error* e = &session.error(); e != nullptr; e = e->cause()) {
    EXPECT_EQ(e->text().find(wrongPin), std::string::npos) << e->text();
  }
}

}  // namespace
}  // namespace dokel::pkcs11
