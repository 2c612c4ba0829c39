// The example editor page: everything it does goes through dokel-helper.js.
// "?helper=http://127.0.0.1:PORT" points it at a helper on another port.
import {
  ClientErrorCode,
  DEFAULT_BASE_URL,
  DokelHelper,
  DokelHelperError,
  clientError,
  localImportTokenOf,
} from '../dokel-helper.js';

const params = new URLSearchParams(location.search);
const helper = new DokelHelper({baseUrl: params.get('helper') || DEFAULT_BASE_URL});

const $ = (id) => document.getElementById(id);

const pinStatusTexts = {
  count_low: 'deneme hakkı azaldı',
  final_try: 'son deneme hakkı',
  locked: 'kart kilitli',
};

const eventTexts = {
  reader_connected: 'Okuyucu bağlandı',
  card_inserted: 'Kart takıldı',
  card_removed: 'Kart çıkarıldı',
  reader_disconnected: 'Okuyucu ayrıldı',
  certificate_read: 'Sertifika okundu',
};

// The API's message as it came, with its code (and the PIN status after a refused PIN).
function describeError(error) {
  if (!(error instanceof DokelHelperError)) return error?.message ?? String(error);
  let text = `${error.message} (${error.code}`;
  if (error.pinStatus) {
    text += `, PIN durumu: ${error.pinStatus} – ${pinStatusTexts[error.pinStatus] ?? ''}`;
  }
  return `${text})`;
}

// Errors that say the page cannot reach the helper at all: shown at the top of the page as well.
const unreachableCodes = new Set([
  ClientErrorCode.HELPER_NOT_RUNNING,
  ClientErrorCode.ORIGIN_REFUSED,
  ClientErrorCode.LOCAL_NETWORK_DENIED,
  ClientErrorCode.LOCAL_NETWORK_PROMPT,
]);

function showError(id, error) {
  $(id).textContent = error ? describeError(error) : '';
  if (unreachableCodes.has(error?.code)) showDown(error);
}

function element(tag, text, attributes = {}) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

// A link that saves the bytes under the given file name.
function downloadLink(blob, fileName) {
  const link = element('a', fileName, {href: URL.createObjectURL(blob), download: fileName});
  link.className = 'download';
  return link;
}

function sgnName(file) {
  return `${file?.name || 'belge'}.sgn`;
}

// --- helper state and readers -------------------------------------------------------------------

let selectedSlot = null;
// Readers by slot, as last listed: a card with a PIN pad takes its PIN on the reader.
let readersBySlot = new Map();

function showDown(error) {
  const state = $('helper-state');
  state.textContent = error.message;
  state.className = 'state down';
  state.dataset.code = error.code;
  $('retry').hidden = false;
}

// Before the first request from a page on the web: the browser asks the user on a click.
function showAccessNeeded() {
  const state = $('helper-state');
  state.textContent =
    "Bu sayfanın bilgisayarınızdaki Nuvari DOKEL Helper'a bağlanması için tarayıcınızın izni gerekiyor. " +
    '"Yardımcıya bağlan"a tıklayın ve tarayıcı sorduğunda "İzin ver"i seçin.';
  state.className = 'state down';
  state.dataset.code = ClientErrorCode.LOCAL_NETWORK_PROMPT;
  $('retry').hidden = false;
}

// Whether the helper answered.
async function refreshState() {
  try {
    const status = await helper.status();
    const state = $('helper-state');
    let text = `Nuvari DOKEL Helper çalışıyor · sürüm ${status.version} · ${status.vendorsLoaded} sürücü yüklü · ${status.readerCount} kart`;
    if (status.certDaysLeft !== undefined) {
      text += status.certDaysLeft < 0
        ? ' · sertifikanın süresi doldu'
        : ` · sertifikanın süresinin dolmasına ${status.certDaysLeft} gün kaldı`;
    }
    state.textContent = text;
    state.className = 'state ok';
    state.dataset.code = 'ok';
    $('retry').hidden = true;
    await refreshReaders();
    return true;
  } catch (error) {
    showDown(error);
    return false;
  } finally {
    $('helper-state').dataset.access = await helper.localNetworkAccess();
  }
}

async function refreshReaders() {
  const readers = await helper.readers();
  const list = $('readers');
  list.replaceChildren();
  $('readers-empty').hidden = readers.length > 0;
  const stillThere = readers.some((r) => r.slotId === selectedSlot);
  // A card with a label first: an empty label is an uninitialised token (a SoftHSM2 spare slot).
  if (!stillThere) selectedSlot = (readers.find((r) => r.label) ?? readers[0])?.slotId ?? null;
  readersBySlot = new Map(readers.map((r) => [r.slotId, r]));
  showPinField();
  for (const reader of readers) {
    const item = element('li');
    item.dataset.slotId = String(reader.slotId);
    item.dataset.vendorId = reader.vendorId;
    const radio = element('input', undefined, {type: 'radio', name: 'slot', value: String(reader.slotId)});
    radio.checked = reader.slotId === selectedSlot;
    radio.addEventListener('change', () => {
      selectedSlot = reader.slotId;
      showPinField();
    });
    const label = element('label');
    label.append(radio, ` ${reader.label || '(etiketsiz kart)'} · ${reader.vendorName} · slot ${reader.slotId}`);
    item.append(label);
    list.append(item);
  }
}

function showEvent(event) {
  let text = `${eventTexts[event.type] ?? event.type}: ${event.vendorId} slot ${event.slotId}`;
  if (event.label) text += ` · ${event.label}`;
  if (event.reader) text += ` · ${event.reader}`;
  if (event.daysLeft !== undefined) text += ` · ${event.daysLeft} gün kaldı`;
  const item = element('li', text);
  item.dataset.type = event.type;
  $('events').prepend(item);
}

function followEvents() {
  helper.events({
    onOpen: () => refreshState(),
    onEvent: (event) => {
      showEvent(event);
      refreshState();
    },
    onError: (error) => showDown(error),
  });
}

function selectedHasPinPad() {
  return readersBySlot.get(selectedSlot)?.pinPad === true;
}

function showPinField() {
  const pinPad = selectedHasPinPad();
  $('pin-field').hidden = pinPad;
  $('pin-pad-note').hidden = !pinPad;
}

// A card with a PIN pad gets no PIN: the reader asks for it.
function slotAndPin() {
  const slot = {slotId: selectedSlot ?? 0};
  return selectedHasPinPad() ? slot : {...slot, pin: $('pin').value};
}

// Runs one button's work with the button disabled and its error shown.
function onClick(buttonId, errorId, work) {
  $(buttonId).addEventListener('click', async () => {
    const button = $(buttonId);
    button.disabled = true;
    showError(errorId, null);
    try {
      await work();
    } catch (error) {
      showError(errorId, error);
    } finally {
      button.disabled = false;
    }
  });
}

// --- the actions --------------------------------------------------------------------------------

onClick('certificate-button', 'certificate-error', async () => {
  const info = await helper.certificate({slotId: selectedSlot ?? 0});
  const list = $('certificate');
  list.replaceChildren();
  for (const [title, value] of [
    ['Sahibi', info.subject],
    ['Veren', info.issuer],
    ['Seri no', info.serialNumber],
    ['Geçerlilik başı', info.validFrom],
    ['Geçerlilik sonu', info.validTo],
  ]) {
    list.append(element('dt', title), element('dd', value));
  }
});

onClick('sign-button', 'sign-error', async () => {
  const file = $('sign-file').files[0];
  if (!file) throw new Error('Önce bir belge seçin.');
  $('sign-result').replaceChildren('İmzalanıyor…');
  const result = await helper.sign({content: file, ...slotAndPin()});
  $('sign-result').replaceChildren(
    `İmzalayan: ${result.certificateSubject} · `,
    downloadLink(result.sgnBlob, sgnName(file)),
  );
});

onClick('append-button', 'append-error', async () => {
  const file = $('append-file').files[0];
  const sgn = $('append-sgn').files[0];
  if (!file || !sgn) throw new Error('Belgeyi ve imza dosyasını seçin.');
  const result = await helper.sign({content: file, existingSgn: sgn, ...slotAndPin()});
  $('append-result').replaceChildren(
    `İmza eklendi: ${result.certificateSubject} · `,
    downloadLink(result.sgnBlob, sgn.name),
  );
});

onClick('batch-button', 'batch-error', async () => {
  const files = [...$('batch-files').files];
  if (files.length === 0) throw new Error('Önce belgeleri seçin.');
  const results = await helper.signBatch({
    items: files.map((file, i) => ({id: String(i), content: file})),
    ...slotAndPin(),
  });
  const list = $('batch-results');
  list.replaceChildren();
  for (const result of results) {
    const file = files[Number(result.id)];
    const item = element('li', `${file.name}: `);
    if (result.sgnBlob) {
      item.append(downloadLink(result.sgnBlob, sgnName(file)));
    } else {
      item.append(element('span', result.error, {class: 'error'}));
    }
    list.append(item);
  }
});

onClick('inspect-button', 'inspect-error', async () => {
  const file = $('inspect-file').files[0];
  const sgn = $('inspect-sgn').files[0];
  if (!file || !sgn) throw new Error('Belgeyi ve imza dosyasını seçin.');
  const result = await helper.inspectSignature({content: file, sgn});
  const summary = $('inspect-summary');
  summary.textContent = `Geçerli imza: ${result.signatures.length} · geçersiz imza: ${result.invalidCount}`;
  summary.dataset.valid = String(result.signatures.length);
  summary.dataset.invalid = String(result.invalidCount);
  const list = $('inspect-signatures');
  list.replaceChildren();
  for (const signature of result.signatures) {
    let text = `${signature.signerCommonName} · seri ${signature.signerSerial}`;
    if (signature.signedAt) text += ` · ${signature.signedAt}`;
    if (signature.issuerCommonName) text += ` · veren ${signature.issuerCommonName}`;
    if (signature.qualified) text += ' · nitelikli';
    list.append(element('li', text));
  }
});

onClick('logs-button', 'logs-error', async () => {
  const entries = await helper.logs();
  const list = $('logs');
  list.replaceChildren();
  for (const entry of entries.slice(-20).reverse()) {
    const technical = entry.technical ? ` (${entry.technical})` : '';
    list.append(element('li', `${entry.time} ${entry.level} [${entry.category}] ${entry.userMessage}${technical}`));
  }
});

$('retry').addEventListener('click', () => connect());

// A file the file manager handed over: fetched once and put into the matching form.
async function takeLocalImport() {
  const token = localImportTokenOf(location.href);
  if (!token) return;
  try {
    const file = await helper.fetchLocalImport(token);
    const target = file.intent === 'verify' ? 'inspect-file' : 'sign-file';
    const transfer = new DataTransfer();
    transfer.items.add(new File([file.blob], file.name || 'belge'));
    $(target).files = transfer.files;
  } catch (error) {
    showError('sign-error', error);
  }
}

// Once the helper can be reached: the state, the event stream and a handed-over file.
let following = false;
async function connect() {
  const reached = await refreshState();
  if (following || (!reached && !canReachWithoutAsking)) return;
  following = true;
  followEvents();
  takeLocalImport();
}

// A page on the web may reach this computer only once the user allows it (Chrome, Edge), and the
// browser asks on a user action: then the first request waits for a click.
const access = await helper.localNetworkAccess();
const canReachWithoutAsking = access === 'granted' || access === 'unsupported';
$('helper-state').dataset.access = access;
if (access === 'prompt') {
  showAccessNeeded();
  $('retry').textContent = 'Yardımcıya bağlan';
} else if (access === 'denied') {
  showDown(clientError(ClientErrorCode.LOCAL_NETWORK_DENIED));
  $('retry').textContent = 'Yardımcıya bağlan';
} else {
  connect();
}
