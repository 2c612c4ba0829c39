// Browser client of Nuvari DOKEL Helper, the local signing service on 127.0.0.1.
//
// One ES module without dependencies or build step. Documents go in as the browser has them
// (File, Blob, ArrayBuffer, typed arrays or text) and signature files come back as bytes, with a
// Blob for download. Base64 is made and read in pieces, so a large document is never held as
// several whole copies and the page keeps painting while it is encoded.
//
// Every failure is a DokelHelperError: the helper's own code and Turkish message (with the PIN
// status after a refused PIN), or one of the client's codes below for a helper that is not
// running, a page origin the helper refuses, a browser that keeps a public page from reaching
// this computer (local network access), a time-out or a cancelled request.

export const DEFAULT_BASE_URL = 'http://127.0.0.1:31443';

/** Codes the client raises itself; the helper's own codes come as it sends them. */
export const ClientErrorCode = Object.freeze({
  HELPER_NOT_RUNNING: 'helper_not_running',
  ORIGIN_REFUSED: 'origin_refused',
  LOCAL_NETWORK_DENIED: 'local_network_denied',
  LOCAL_NETWORK_PROMPT: 'local_network_prompt',
  TIMEOUT: 'timeout',
  ABORTED: 'aborted',
  BAD_RESPONSE: 'bad_response',
  HTTP_ERROR: 'http_error',
  NOT_FOUND: 'not_found',
  INVALID_INPUT: 'invalid_input',
  DOCUMENT_TOO_LARGE: 'document_too_large',
  STREAM_REFUSED: 'stream_refused',
});

const clientMessages = {
  helper_not_running:
    'Nuvari DOKEL Helper çalışmıyor. Yardımcıyı başlatın ve yeniden deneyin.',
  origin_refused:
    'Nuvari DOKEL Helper bu sayfanın adresinden gelen isteklere izin vermiyor.',
  local_network_denied:
    "Tarayıcınız bu sayfanın bilgisayarınızdaki Nuvari DOKEL Helper'a bağlanmasını engelliyor. " +
    'Adres çubuğundaki site ayarlarından "Yerel ağ erişimi" iznini açıp sayfayı yenileyin; ' +
    'kurumunuzun yöneticisi bu izni tüm kullanıcılar için verebilir.',
  local_network_prompt:
    "Tarayıcınız bu sayfanın bilgisayarınızdaki Nuvari DOKEL Helper'a bağlanması için izninizi bekliyor. " +
    'Tarayıcı sorduğunda "İzin ver"i seçip yeniden deneyin; soru görünmüyorsa adres çubuğundaki ' +
    'site ayarlarından "Yerel ağ erişimi"ne izin verin.',
  timeout: 'Nuvari DOKEL Helper zamanında yanıt vermedi.',
  aborted: 'İstek iptal edildi.',
  bad_response: 'Nuvari DOKEL Helper yanıtı okunamadı.',
  not_found: 'Dosya bulunamadı ya da süresi doldu.',
  invalid_input: 'Geçersiz giriş.',
  document_too_large: "Belge, imzalanabilecek en büyük boyutu (yaklaşık 24 MB) aşıyor.",
  stream_refused: 'Nuvari DOKEL Helper olay akışını şu an açamıyor; yeniden denenecek.',
};

/** The PIN states the helper reports after a refused PIN. */
export const PinStatus = Object.freeze({
  COUNT_LOW: 'count_low',
  FINAL_TRY: 'final_try',
  LOCKED: 'locked',
});

/** Event types of the helper's event stream. */
export const EVENT_TYPES = Object.freeze([
  'reader_connected',
  'card_inserted',
  'card_removed',
  'reader_disconnected',
  'certificate_read',
]);

/** Body limit of "/api/sign" and of one batch item's Base64 texts. */
export const MAX_SIGN_BODY_BYTES = 32 * 1024 * 1024;
/** Most documents one batch may carry. */
export const MAX_BATCH_ITEMS = 50;

/** One error type for everything that goes wrong. */
export class DokelHelperError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   * @param {{status?: number, pinStatus?: string, cause?: unknown}} [details]
   */
  constructor(code, message, details = {}) {
    super(message, details.cause === undefined ? undefined : {cause: details.cause});
    this.name = 'DokelHelperError';
    this.code = code;
    this.status = details.status ?? 0;
    this.pinStatus = details.pinStatus ?? '';
  }
}

/** @param {string} code */
export function clientError(code, details) {
  return new DokelHelperError(code, clientMessages[code] ?? code, details);
}

// --- Base64 in pieces --------------------------------------------------------------------------

/** Bytes encoded per piece: a multiple of 3, so the pieces' Base64 texts join without padding. */
export const ENCODE_PIECE_BYTES = 3 * 1024 * 1024;
/** Characters decoded per piece: a multiple of 4. */
export const DECODE_PIECE_CHARS = 4 * 1024 * 1024;

// Lets the page paint and handle input between two pieces.
function yieldToPage() {
  const scheduler = /** @type {any} */ (globalThis).scheduler;
  if (scheduler && typeof scheduler.yield === 'function') return scheduler.yield();
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Standard Base64 of at most one piece of bytes.
 * @param {Uint8Array} bytes
 */
export function encodeBase64Piece(bytes) {
  // String.fromCharCode takes its arguments on the stack: 32 KiB at a time.
  const parts = [];
  for (let i = 0; i < bytes.length; i += 0x8000) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
  }
  return btoa(parts.join(''));
}

/**
 * The input's bytes as a Blob or a Uint8Array, without copying what is already bytes. Text is
 * encoded as UTF-8.
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} input
 * @returns {Blob|Uint8Array}
 */
export function asBytesSource(input) {
  if (typeof input === 'string') return new TextEncoder().encode(input);
  if (typeof Blob !== 'undefined' && input instanceof Blob) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) {
    return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  }
  throw clientError(ClientErrorCode.INVALID_INPUT);
}

/** @param {Blob|Uint8Array} source */
function sourceSize(source) {
  return source instanceof Uint8Array ? source.length : source.size;
}

/**
 * Encodes the input piece by piece; onPiece receives each piece's Base64 text in order. Only one
 * piece of the input is in memory at a time when it is a Blob (a File stays on disk).
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} input
 * @param {(text: string) => void} onPiece
 * @param {{pieceBytes?: number, signal?: AbortSignal}} [options]
 */
export async function encodeBase64InPieces(input, onPiece, options = {}) {
  const pieceBytes = options.pieceBytes ?? ENCODE_PIECE_BYTES;
  if (pieceBytes <= 0 || pieceBytes % 3 !== 0) throw new RangeError('piece size must be a multiple of 3');
  const source = asBytesSource(input);
  const size = sourceSize(source);
  for (let offset = 0; offset < size; offset += pieceBytes) {
    if (options.signal?.aborted) throw clientError(ClientErrorCode.ABORTED);
    const end = Math.min(size, offset + pieceBytes);
    const piece =
      source instanceof Uint8Array
        ? source.subarray(offset, end)
        : new Uint8Array(await source.slice(offset, end).arrayBuffer());
    onPiece(encodeBase64Piece(piece));
    if (end < size) await yieldToPage();
  }
}

/**
 * The whole input as one Base64 text, made piece by piece.
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} input
 */
export async function encodeBase64(input, options = {}) {
  const pieces = [];
  await encodeBase64InPieces(input, (text) => pieces.push(text), options);
  return pieces.join('');
}

/**
 * The input's Base64 as a Blob of pieces (the text is never one string) and its length.
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} input
 */
export async function encodeBase64ToBlob(input, options = {}) {
  const pieces = [];
  let length = 0;
  await encodeBase64InPieces(
    input,
    (text) => {
      length += text.length;
      pieces.push(new Blob([text]));
    },
    options,
  );
  return {blob: new Blob(pieces), length};
}

const base64Piece = /^[A-Za-z0-9+/]*$/;

/**
 * Decodes standard Base64 with padding (RFC 4648) into one array, piece by piece: the bytes are
 * written straight into the result, and no whole binary string is ever made.
 * @param {string} text
 * @param {{pieceChars?: number}} [options]
 * @returns {Uint8Array}
 */
export function decodeBase64(text, options = {}) {
  const pieceChars = options.pieceChars ?? DECODE_PIECE_CHARS;
  if (pieceChars <= 0 || pieceChars % 4 !== 0) throw new RangeError('piece size must be a multiple of 4');
  if (typeof text !== 'string' || text.length % 4 !== 0) throw invalidBase64();
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  const out = new Uint8Array((text.length / 4) * 3 - padding);
  let written = 0;
  for (let offset = 0; offset < text.length; offset += pieceChars) {
    const end = Math.min(text.length, offset + pieceChars);
    let piece = text.slice(offset, end);
    // Padding may only close the last piece.
    if (end === text.length && padding > 0) {
      piece = piece.slice(0, piece.length - padding);
      if (!base64Piece.test(piece)) throw invalidBase64();
      piece += '='.repeat(padding);
    } else if (!base64Piece.test(piece)) {
      throw invalidBase64();
    }
    let binary;
    try {
      binary = atob(piece);
    } catch (cause) {
      throw invalidBase64(cause);
    }
    for (let i = 0; i < binary.length; ++i) out[written++] = binary.charCodeAt(i);
  }
  return out;
}

function invalidBase64(cause) {
  return new DokelHelperError(ClientErrorCode.BAD_RESPONSE, 'Base64 metni çözümlenemedi.', {cause});
}

// --- error mapping ------------------------------------------------------------------------------

/**
 * The error for an answer that is not a success: the helper's JSON error body as it is, or its
 * plain-text answers.
 * @param {number} status
 * @param {string} contentType
 * @param {string} bodyText
 */
export function errorFromResponse(status, contentType, bodyText) {
  if (contentType.startsWith('application/json')) {
    let body;
    try {
      body = JSON.parse(bodyText);
    } catch {
      body = undefined;
    }
    if (body && typeof body.code === 'string' && typeof body.message === 'string') {
      return new DokelHelperError(body.code, body.message, {
        status,
        pinStatus: typeof body.pinStatus === 'string' ? body.pinStatus : '',
      });
    }
    return clientError(ClientErrorCode.BAD_RESPONSE, {status});
  }
  const text = bodyText.trim();
  // An empty 403 is a guard's refusal: the Host or the page's origin is not allowed.
  if (status === 403 && text === '') return clientError(ClientErrorCode.ORIGIN_REFUSED, {status});
  if (status === 404 && text === 'not found') return clientError(ClientErrorCode.NOT_FOUND, {status});
  return new DokelHelperError(
    ClientErrorCode.HTTP_ERROR,
    text !== '' ? text : `Nuvari DOKEL Helper beklenmeyen bir yanıt verdi (HTTP ${status}).`,
    {status},
  );
}

// --- multipart ----------------------------------------------------------------------------------

/**
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} input
 * @param {string} type
 */
function asBlob(input, type) {
  const source = asBytesSource(input);
  return source instanceof Uint8Array ? new Blob([/** @type {BlobPart} */ (source)], {type}) : source;
}

/**
 * The form "/api/inspect-signature" reads: file parts "content" and "sign" (a part without a file
 * name is not taken by the helper). Blobs are referenced, not copied.
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} content
 * @param {Blob|ArrayBuffer|ArrayBufferView|string} sgn
 * @param {{contentName?: string, sgnName?: string}} [names]
 */
export function inspectionForm(content, sgn, names = {}) {
  const form = new FormData();
  form.append('content', asBlob(content, 'application/octet-stream'), names.contentName || fileNameOf(content, 'content.xml'));
  form.append('sign', asBlob(sgn, 'application/octet-stream'), names.sgnName || fileNameOf(sgn, 'content.xml.sgn'));
  return form;
}

function fileNameOf(input, fallback) {
  const name = /** @type {any} */ (input)?.name;
  return typeof name === 'string' && name !== '' ? name : fallback;
}

// --- requests -----------------------------------------------------------------------------------

/** Bytes and a Blob of a signature file. */
function signatureResult(sgnBase64) {
  const sgn = decodeBase64(sgnBase64);
  return {sgn, sgnBlob: new Blob([/** @type {BlobPart} */ (sgn)], {type: 'application/octet-stream'})};
}

// --- local network access ----------------------------------------------------------------------

// A page on the public web (or on the local network) that calls this computer needs the user's
// permission in Chrome and Edge, and soon Firefox. The browser withholds the request until then,
// and the page sees the same failure as for a helper that is not running.

/**
 * The names of that permission, in the order asked: Chrome 145 and later call it
 * "loopback-network", earlier releases "local-network-access".
 */
export const LOCAL_NETWORK_PERMISSIONS = Object.freeze(['loopback-network', 'local-network-access']);

/**
 * Whether a host name or address is this computer itself.
 * @param {string} hostname
 */
export function isLoopbackHost(hostname) {
  const host = String(hostname).toLowerCase().replace(/^\[(.*)\]$/, '$1').replace(/\.$/, '');
  return host === 'localhost' || host.endsWith('.localhost') || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}

function hostOf(address) {
  try {
    return new URL(address).hostname;
  } catch {
    return '';
  }
}

/** Default time limits, milliseconds. */
export const DEFAULT_TIMEOUT_MS = 30_000;
const SIGN_TIMEOUT_MS = 120_000;

/**
 * The helper's batch budget for n documents (max(60 s, 5 s per document) + 15 s) and a margin
 * for the upload.
 * @param {number} items
 */
export function batchTimeoutMs(items) {
  return Math.max(60_000, 5_000 * items) + 15_000 + 30_000;
}

export class DokelHelper {
  /**
   * @param {{baseUrl?: string, timeoutMs?: number, fetch?: typeof fetch,
   *          EventSource?: typeof EventSource, permissions?: Permissions,
   *          pageUrl?: string}} [options]
   */
  constructor(options = {}) {
    this.baseUrl = (options.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, '');
    this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this.fetchFn = options.fetch ?? globalThis.fetch.bind(globalThis);
    this.EventSourceImpl = options.EventSource ?? globalThis.EventSource;
    this.permissions = options.permissions ?? globalThis.navigator?.permissions;
    this.pageUrl = options.pageUrl ?? globalThis.location?.href ?? '';
    // Browsers that know the option check up front that the helper is on this computer, and
    // those with local network access rules then ask for the right permission.
    this.targetsLoopback = isLoopbackHost(hostOf(this.baseUrl));
  }

  /**
   * Whether the browser lets this page reach the helper: "granted" (also for a page served from
   * this computer, which needs no permission), "prompt" (the browser asks on the next request,
   * or the question was dismissed), "denied" (blocked in the site's settings or by policy), or
   * "unsupported" (a browser without the permission, which does not ask).
   * @returns {Promise<'granted'|'prompt'|'denied'|'unsupported'>}
   */
  async localNetworkAccess() {
    if (isLoopbackHost(hostOf(this.pageUrl))) return 'granted';
    const permissions = this.permissions;
    if (!permissions || typeof permissions.query !== 'function') return 'unsupported';
    for (const name of LOCAL_NETWORK_PERMISSIONS) {
      try {
        const {state} = await permissions.query(/** @type {any} */ ({name}));
        if (state === 'granted' || state === 'prompt' || state === 'denied') return state;
      } catch {
        // A name this browser does not know: the next one.
      }
    }
    return 'unsupported';
  }

  /** GET "/api/health": {status, version}. */
  health(options = {}) {
    return this.#json('GET', '/api/health', undefined, options);
  }

  /** GET "/api/readers": the readers that hold a card. */
  readers(options = {}) {
    return this.#json('GET', '/api/readers', undefined, options);
  }

  /** GET "/api/vendors": the vendor catalogue with what is loaded. */
  vendors(options = {}) {
    return this.#json('GET', '/api/vendors', undefined, options);
  }

  /** GET "/api/status". */
  status(options = {}) {
    return this.#json('GET', '/api/status', undefined, options);
  }

  /** GET "/api/logs": the last log records, oldest first. */
  logs(options = {}) {
    return this.#json('GET', '/api/logs', undefined, options);
  }

  /**
   * POST "/api/certificate": the card's certificate; without a PIN no login takes place.
   * @param {{slotId?: number, pin?: string, signal?: AbortSignal, timeoutMs?: number}} [request]
   */
  certificate(request = {}) {
    const body = {slotId: request.slotId ?? 0};
    if (request.pin) body.pin = request.pin;
    return this.#json('POST', '/api/certificate', JSON.stringify(body), request);
  }

  /**
   * POST "/api/sign": signs the document into a new signature file, or adds a parallel signature
   * to existingSgn when given.
   * @param {{content: Blob|ArrayBuffer|ArrayBufferView|string, slotId?: number, pin?: string,
   *          existingSgn?: Blob|ArrayBuffer|ArrayBufferView|string, signal?: AbortSignal,
   *          timeoutMs?: number}} request
   */
  async sign(request) {
    if (request?.content === undefined) throw clientError(ClientErrorCode.INVALID_INPUT);
    const content = asBytesSource(request.content);
    const existingSgn = request.existingSgn === undefined ? undefined : asBytesSource(request.existingSgn);
    // A document whose Base64 alone passes the limit is refused before it is encoded.
    const base64Length = (source) => (source === undefined ? 0 : 4 * Math.ceil(sourceSize(source) / 3));
    if (base64Length(content) + base64Length(existingSgn) > MAX_SIGN_BODY_BYTES) {
      throw clientError(ClientErrorCode.DOCUMENT_TOO_LARGE);
    }
    /** @type {BlobPart[]} */
    const parts = ['{"contentXmlBase64":"'];
    const encoded = await encodeBase64ToBlob(content, {signal: request.signal});
    parts.push(encoded.blob, '"');
    if (existingSgn !== undefined) {
      const existing = await encodeBase64ToBlob(existingSgn, {signal: request.signal});
      parts.push(',"existingSgnBase64":"', existing.blob, '"');
    }
    parts.push(`,"slotId":${JSON.stringify(request.slotId ?? 0)}`);
    if (request.pin) parts.push(',"pin":', JSON.stringify(request.pin));
    parts.push('}');
    const body = new Blob(parts, {type: 'application/json'});
    // The helper reads at most 32 MiB of a sign request; a larger body could only be refused.
    if (body.size > MAX_SIGN_BODY_BYTES) {
      throw clientError(ClientErrorCode.DOCUMENT_TOO_LARGE);
    }
    const result = await this.#json('POST', '/api/sign', body, {
      ...request,
      timeoutMs: request.timeoutMs ?? SIGN_TIMEOUT_MS,
    });
    if (typeof result?.sgnBase64 !== 'string') throw clientError(ClientErrorCode.BAD_RESPONSE);
    return {
      ...signatureResult(result.sgnBase64),
      certificateSubject: result.certificateSubject,
      certificateSerial: result.certificateSerial,
    };
  }

  /**
   * POST "/api/sign-batch": up to 50 documents with one PIN entry. The answer has one result per
   * item, in order; an item that was not signed carries its error text instead of a signature.
   * @param {{items: Array<{id?: string, content: Blob|ArrayBuffer|ArrayBufferView|string,
   *          existingSgn?: Blob|ArrayBuffer|ArrayBufferView|string}>, slotId?: number,
   *          pin?: string, signal?: AbortSignal, timeoutMs?: number}} request
   */
  async signBatch(request) {
    const items = request?.items;
    if (!Array.isArray(items) || items.length === 0 || items.length > MAX_BATCH_ITEMS) {
      throw clientError(ClientErrorCode.INVALID_INPUT);
    }
    /** @type {BlobPart[]} */
    const parts = [`{"slotId":${JSON.stringify(request.slotId ?? 0)}`];
    if (request.pin) parts.push(',"pin":', JSON.stringify(request.pin));
    parts.push(',"items":[');
    for (let i = 0; i < items.length; ++i) {
      const item = items[i];
      parts.push(i === 0 ? '{"id":' : ',{"id":', JSON.stringify(String(item.id ?? i)));
      parts.push(',"contentXmlBase64":"', (await encodeBase64ToBlob(item.content, request)).blob, '"');
      if (item.existingSgn !== undefined) {
        const existing = await encodeBase64ToBlob(item.existingSgn, request);
        parts.push(',"existingSgnBase64":"', existing.blob, '"');
      }
      parts.push('}');
    }
    parts.push(']}');
    const answer = await this.#json('POST', '/api/sign-batch', new Blob(parts, {type: 'application/json'}), {
      ...request,
      timeoutMs: request.timeoutMs ?? batchTimeoutMs(items.length),
    });
    if (!Array.isArray(answer?.results)) throw clientError(ClientErrorCode.BAD_RESPONSE);
    return answer.results.map((result) => {
      const out = {id: result.id ?? ''};
      if (typeof result.sgnBase64 === 'string') {
        Object.assign(out, signatureResult(result.sgnBase64), {
          certificateSubject: result.certificateSubject,
          certificateSerial: result.certificateSerial,
        });
      }
      if (typeof result.error === 'string') out.error = result.error;
      return out;
    });
  }

  /**
   * POST "/api/inspect-signature": the valid signers of a signature file over its content and the
   * number of signers that failed.
   * @param {{content: Blob|ArrayBuffer|ArrayBufferView|string,
   *          sgn: Blob|ArrayBuffer|ArrayBufferView|string, signal?: AbortSignal,
   *          timeoutMs?: number}} request
   */
  inspectSignature(request) {
    if (request?.content === undefined || request?.sgn === undefined) {
      return Promise.reject(clientError(ClientErrorCode.INVALID_INPUT));
    }
    return this.#json('POST', '/api/inspect-signature', inspectionForm(request.content, request.sgn), {
      ...request,
      timeoutMs: request.timeoutMs ?? SIGN_TIMEOUT_MS,
    });
  }

  /**
   * GET "/api/local-import/<token>": a file the file manager handed to the helper, once.
   * @param {string} token
   */
  async fetchLocalImport(token, options = {}) {
    if (typeof token !== 'string' || !/^[0-9a-f]{64}$/.test(token)) {
      throw clientError(ClientErrorCode.NOT_FOUND, {status: 404});
    }
    return this.#send('GET', `/api/local-import/${token}`, undefined, options, async (response) => {
      const blob = await response.blob();
      let name = '';
      try {
        name = decodeURIComponent(response.headers.get('X-Nuvaridokel-File-Name') ?? '');
      } catch {
        name = '';
      }
      return {
        data: new Uint8Array(await blob.arrayBuffer()),
        blob,
        name,
        intent: response.headers.get('X-Nuvaridokel-Intent') ?? '',
      };
    });
  }

  /**
   * Follows "/api/events". The browser's EventSource reconnects by itself after a dropped
   * connection; when it gives up (the helper refused the stream or was not there), a new one is
   * opened after a growing pause. close() ends it for good.
   * @param {{onEvent?: (event: object) => void, onOpen?: () => void,
   *          onError?: (error: DokelHelperError) => void, retryMs?: number,
   *          maxRetryMs?: number}} handlers
   */
  events(handlers = {}) {
    const EventSourceImpl = this.EventSourceImpl;
    if (typeof EventSourceImpl !== 'function') throw clientError(ClientErrorCode.INVALID_INPUT);
    const url = `${this.baseUrl}/api/events`;
    const firstRetry = handlers.retryMs ?? 3000;
    const maxRetry = handlers.maxRetryMs ?? 30_000;
    let retry = firstRetry;
    let source = null;
    let timer = null;
    let closed = false;
    const open = () => {
      timer = null;
      if (closed) return;
      source = this.targetsLoopback
        ? new EventSourceImpl(url, /** @type {any} */ ({targetAddressSpace: 'loopback'}))
        : new EventSourceImpl(url);
      source.onopen = () => {
        retry = firstRetry;
        handlers.onOpen?.();
      };
      source.onmessage = (message) => {
        let event;
        try {
          event = JSON.parse(message.data);
        } catch {
          return;
        }
        if (event && typeof event.type === 'string') handlers.onEvent?.(event);
      };
      source.onerror = () => {
        if (closed) return;
        if (handlers.onError) {
          this.#streamDown().then((error) => {
            if (!closed) handlers.onError(error);
          });
        }
        // 2 is CLOSED: the browser will not try again by itself.
        if (source.readyState === 2) {
          source.close();
          timer = setTimeout(open, retry);
          retry = Math.min(maxRetry, retry * 2);
        }
      };
    };
    open();
    return {
      close() {
        closed = true;
        if (timer !== null) clearTimeout(timer);
        source?.close();
      },
    };
  }

  // Sends the request and returns the parsed JSON of a successful answer.
  #json(method, path, body, options) {
    return this.#send(method, path, body, options, async (response) => {
      try {
        return await response.json();
      } catch (cause) {
        throw clientError(ClientErrorCode.BAD_RESPONSE, {status: response.status, cause});
      }
    });
  }

  // Sends the request with a time limit and the caller's cancellation, which also cover reading
  // the answer with read(); an answer that is not a success becomes the helper's error.
  async #send(method, path, body, options, read) {
    const controller = new AbortController();
    let reason = '';
    const timeoutMs = options.timeoutMs ?? this.timeoutMs;
    const timer = setTimeout(() => {
      reason = ClientErrorCode.TIMEOUT;
      controller.abort();
    }, timeoutMs);
    const onAbort = () => {
      reason = ClientErrorCode.ABORTED;
      controller.abort();
    };
    const callerSignal = options.signal;
    if (callerSignal?.aborted) onAbort();
    callerSignal?.addEventListener('abort', onAbort, {once: true});
    try {
      if (reason) throw clientError(reason);
      let response;
      try {
        /** @type {RequestInit} */
        const init = {method, signal: controller.signal, cache: 'no-store'};
        if (this.targetsLoopback) /** @type {any} */ (init).targetAddressSpace = 'loopback';
        if (body !== undefined) {
          init.body = body;
          // FormData sets its own multipart type with the boundary.
          if (!(body instanceof FormData)) init.headers = {'Content-Type': 'application/json'};
        }
        response = await this.fetchFn(`${this.baseUrl}${path}`, init);
      } catch (cause) {
        // A request left waiting until its time ran out may be waiting for the user's answer to
        // the browser's question.
        if (reason === ClientErrorCode.TIMEOUT) {
          const withheld = await this.#withheld(cause);
          if (withheld) {
            reason = '';
            throw withheld;
          }
        }
        if (reason) throw clientError(reason, {cause});
        throw await this.#unreachable(cause);
      }
      if (!response.ok) {
        const text = await response.text().catch(() => '');
        throw errorFromResponse(response.status, response.headers.get('Content-Type') ?? '', text);
      }
      return await read(response);
    } catch (error) {
      if (reason && !(error instanceof DokelHelperError && error.code === reason)) {
        throw clientError(reason, {cause: error});
      }
      throw error;
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', onAbort);
    }
  }

  // Why the event stream is down: the browser withholds it, the helper is not there, refuses this
  // origin, or answers everything but the stream (it had too many listeners, or is shutting down).
  async #streamDown() {
    try {
      await this.health({timeoutMs: 5000});
    } catch (error) {
      return error instanceof DokelHelperError ? error : clientError(ClientErrorCode.HELPER_NOT_RUNNING);
    }
    return clientError(ClientErrorCode.STREAM_REFUSED);
  }

  // The error for a request the browser withheld because this page may not reach the computer
  // (yet), or undefined when the browser allows it.
  async #withheld(cause) {
    let access;
    try {
      access = await this.localNetworkAccess();
    } catch {
      return undefined;
    }
    if (access === 'denied') return clientError(ClientErrorCode.LOCAL_NETWORK_DENIED, {cause});
    if (access === 'prompt') return clientError(ClientErrorCode.LOCAL_NETWORK_PROMPT, {cause});
    return undefined;
  }

  // A request the browser could not complete: the browser withheld it (local network access),
  // nothing listens at the address, or the helper answered without allowing this page's origin
  // (the browser hides that answer). An opaque request tells the last two apart: it succeeds
  // whenever the helper answers at all, and the helper refuses it too when the origin is not
  // allowed, so the page still reads nothing. It is sent only once the browser allows this page
  // to reach the computer, so it never raises the browser's question by itself.
  async #unreachable(cause) {
    const withheld = await this.#withheld(cause);
    if (withheld) return withheld;
    if (typeof window === 'undefined') return clientError(ClientErrorCode.HELPER_NOT_RUNNING, {cause});
    try {
      /** @type {RequestInit} */
      const init = {
        method: 'POST',
        mode: 'no-cors',
        cache: 'no-store',
        signal: AbortSignal.timeout ? AbortSignal.timeout(5000) : undefined,
      };
      if (this.targetsLoopback) /** @type {any} */ (init).targetAddressSpace = 'loopback';
      await this.fetchFn(`${this.baseUrl}/api/health`, init);
    } catch {
      return clientError(ClientErrorCode.HELPER_NOT_RUNNING, {cause});
    }
    return clientError(ClientErrorCode.ORIGIN_REFUSED, {cause});
  }
}

/**
 * The local-import token of a page address (".../editor?localImportToken=..."), or "".
 * @param {string|URL} address
 */
export function localImportTokenOf(address) {
  try {
    return new URL(String(address)).searchParams.get('localImportToken') ?? '';
  } catch {
    return '';
  }
}
