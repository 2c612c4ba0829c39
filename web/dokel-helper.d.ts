// Type declarations of dokel-helper.js, the browser client of Nuvari DOKEL Helper.

/** What a document or signature file may be given as; text is sent as UTF-8. */
export type BytesInput = Blob | ArrayBuffer | ArrayBufferView | string;

export declare const DEFAULT_BASE_URL: 'http://127.0.0.1:31443';
export declare const DEFAULT_TIMEOUT_MS: number;
export declare const MAX_SIGN_BODY_BYTES: number;
export declare const MAX_BATCH_ITEMS: 50;
export declare const ENCODE_PIECE_BYTES: number;
export declare const DECODE_PIECE_CHARS: number;

export declare const ClientErrorCode: Readonly<{
  HELPER_NOT_RUNNING: 'helper_not_running';
  ORIGIN_REFUSED: 'origin_refused';
  /** The browser keeps this page from reaching the computer: blocked in the site's settings. */
  LOCAL_NETWORK_DENIED: 'local_network_denied';
  /** The browser waits for the user to allow it, or the question was dismissed. */
  LOCAL_NETWORK_PROMPT: 'local_network_prompt';
  TIMEOUT: 'timeout';
  ABORTED: 'aborted';
  BAD_RESPONSE: 'bad_response';
  HTTP_ERROR: 'http_error';
  NOT_FOUND: 'not_found';
  INVALID_INPUT: 'invalid_input';
  DOCUMENT_TOO_LARGE: 'document_too_large';
  STREAM_REFUSED: 'stream_refused';
}>;
export type ClientErrorCodeValue = (typeof ClientErrorCode)[keyof typeof ClientErrorCode];

/** Codes of the helper's JSON error body. */
export type HelperErrorCode =
  | 'invalid_request'
  | 'too_many_items'
  | 'expected_multipart'
  | 'missing_files'
  | 'invalid_signature_payload'
  | 'forbidden'
  | 'file_too_large'
  | 'unknown'
  | 'sign_failed'
  | 'pin_incorrect'
  | 'no_token'
  | 'no_certificate'
  | 'content_mismatch'
  | 'invalid_existing_sgn'
  | 'library_load_failed'
  | 'slot_list_failed'
  | 'session_open_failed'
  | 'find_init_failed'
  | 'cert_read_failed'
  | 'cert_parse_failed'
  | 'no_private_key'
  | 'sign_init_failed'
  | 'invalid_content';

export declare const PinStatus: Readonly<{
  COUNT_LOW: 'count_low';
  FINAL_TRY: 'final_try';
  LOCKED: 'locked';
}>;
export type PinStatusValue = '' | 'count_low' | 'final_try' | 'locked';

export declare class DokelHelperError extends Error {
  constructor(
    code: string,
    message: string,
    details?: {status?: number; pinStatus?: string; cause?: unknown},
  );
  readonly name: 'DokelHelperError';
  /** The helper's code, or one of ClientErrorCode. */
  code: HelperErrorCode | ClientErrorCodeValue | (string & {});
  /** HTTP status of the answer; 0 when there was none. */
  status: number;
  /** After a refused PIN: the card's PIN state; otherwise "". */
  pinStatus: PinStatusValue | (string & {});
}

export interface RequestOptions {
  signal?: AbortSignal;
  /** Overrides the client's time limit for this request, in milliseconds. */
  timeoutMs?: number;
}

export interface HealthInfo {
  status: 'ok';
  version: string;
}

export interface ReaderEntry {
  slotId: number;
  label: string;
  manufacturerId: string;
  hasToken: true;
  vendorId: string;
  vendorName: string;
  /** The PIN is entered on the reader's own keypad: the page asks for none. */
  pinPad?: boolean;
}

export interface VendorInfo {
  id: string;
  name: string;
  path?: string;
  loaded: boolean;
}

export interface UpdateStatus {
  state: 'idle' | 'checking' | 'downloading' | 'ready' | 'installing' | 'uptodate' | 'manual' | 'error';
  latestVersion?: string;
}

export interface HelperStatus {
  serviceRunning: boolean;
  vendorsLoaded: number;
  readerCount: number;
  version: string;
  port: number;
  update?: UpdateStatus;
  certDaysLeft?: number;
}

export interface CertificateInfo {
  slotId: number;
  subject: string;
  issuer: string;
  serialNumber: string;
  validFrom: string;
  validTo: string;
  /** The PIN is entered on the reader's own keypad: the page asks for none. */
  pinPad?: boolean;
}

export interface LogEntry {
  time: string;
  level: 'info' | 'warning' | 'error' | 'debug' | (string & {});
  category: string;
  userMessage: string;
  technical?: string;
}

export interface SignRequest extends RequestOptions {
  content: BytesInput;
  slotId?: number;
  pin?: string;
  /** An existing .sgn: a parallel signature is added to it. */
  existingSgn?: BytesInput;
}

export interface SignResult {
  sgn: Uint8Array;
  sgnBlob: Blob;
  certificateSubject: string;
  certificateSerial: string;
}

export interface BatchItem {
  id?: string;
  content: BytesInput;
  existingSgn?: BytesInput;
}

export interface BatchSignRequest extends RequestOptions {
  items: BatchItem[];
  slotId?: number;
  pin?: string;
}

/** A signed item has sgn, sgnBlob and the certificate; an item that was not signed has error. */
export interface BatchItemResult extends Partial<SignResult> {
  id: string;
  error?: string;
}

export interface InspectRequest extends RequestOptions {
  content: BytesInput;
  sgn: BytesInput;
}

export interface InspectedSignature {
  signerCommonName: string;
  signerSubject: string;
  signerSerial: string;
  signedAt?: string;
  issuerCommonName?: string;
  validFrom?: string;
  validTo?: string;
  keyUsages?: string[];
  qualified: boolean;
  maskedIdentityNo?: string;
}

export interface InspectResult {
  signatures: InspectedSignature[];
  invalidCount: number;
}

export interface LocalImportFile {
  data: Uint8Array;
  blob: Blob;
  name: string;
  intent: 'open' | 'sign' | 'verify' | (string & {});
}

export type HelperEventType =
  | 'reader_connected'
  | 'card_inserted'
  | 'card_removed'
  | 'reader_disconnected'
  | 'certificate_read';

export declare const EVENT_TYPES: readonly HelperEventType[];

export interface HelperEvent {
  type: HelperEventType;
  vendorId: string;
  slotId: number;
  label?: string;
  reader?: string;
  validTo?: string;
  daysLeft?: number;
}

export interface EventHandlers {
  onEvent?: (event: HelperEvent) => void;
  onOpen?: () => void;
  /** The stream is down: local_network_denied, local_network_prompt, helper_not_running,
   * origin_refused or stream_refused. It is tried again by itself. */
  onError?: (error: DokelHelperError) => void;
  /** First pause before a new stream after the browser gave up, in milliseconds (3000). */
  retryMs?: number;
  /** Longest pause, in milliseconds (30000). */
  maxRetryMs?: number;
}

export interface EventSubscription {
  close(): void;
}

export interface DokelHelperOptions {
  /** Default http://127.0.0.1:31443. */
  baseUrl?: string;
  /** Time limit of a request, in milliseconds (30000; signing 120000, a batch by its size). */
  timeoutMs?: number;
  fetch?: typeof fetch;
  EventSource?: typeof EventSource;
  /** The browser's permissions (navigator.permissions). */
  permissions?: Pick<Permissions, 'query'>;
  /** The page's address (location.href): a page on this computer needs no permission. */
  pageUrl?: string;
}

/** The browser's decision on this page reaching the helper on this computer. */
export type LocalNetworkAccess = 'granted' | 'prompt' | 'denied' | 'unsupported';

export declare const LOCAL_NETWORK_PERMISSIONS: readonly ['loopback-network', 'local-network-access'];
export declare function isLoopbackHost(hostname: string): boolean;

export declare class DokelHelper {
  constructor(options?: DokelHelperOptions);
  readonly baseUrl: string;
  /** granted (also a page served from this computer), prompt, denied, or unsupported. */
  localNetworkAccess(): Promise<LocalNetworkAccess>;
  health(options?: RequestOptions): Promise<HealthInfo>;
  readers(options?: RequestOptions): Promise<ReaderEntry[]>;
  vendors(options?: RequestOptions): Promise<VendorInfo[]>;
  status(options?: RequestOptions): Promise<HelperStatus>;
  logs(options?: RequestOptions): Promise<LogEntry[]>;
  certificate(request?: {slotId?: number; pin?: string} & RequestOptions): Promise<CertificateInfo>;
  sign(request: SignRequest): Promise<SignResult>;
  signBatch(request: BatchSignRequest): Promise<BatchItemResult[]>;
  inspectSignature(request: InspectRequest): Promise<InspectResult>;
  fetchLocalImport(token: string, options?: RequestOptions): Promise<LocalImportFile>;
  events(handlers?: EventHandlers): EventSubscription;
}

export declare function clientError(
  code: ClientErrorCodeValue,
  details?: {status?: number; cause?: unknown},
): DokelHelperError;
export declare function errorFromResponse(
  status: number,
  contentType: string,
  bodyText: string,
): DokelHelperError;
export declare function asBytesSource(input: BytesInput): Blob | Uint8Array;
export declare function encodeBase64Piece(bytes: Uint8Array): string;
export declare function encodeBase64InPieces(
  input: BytesInput,
  onPiece: (text: string) => void,
  options?: {pieceBytes?: number; signal?: AbortSignal},
): Promise<void>;
export declare function encodeBase64(
  input: BytesInput,
  options?: {pieceBytes?: number; signal?: AbortSignal},
): Promise<string>;
export declare function encodeBase64ToBlob(
  input: BytesInput,
  options?: {pieceBytes?: number; signal?: AbortSignal},
): Promise<{blob: Blob; length: number}>;
export declare function decodeBase64(text: string, options?: {pieceChars?: number}): Uint8Array;
export declare function inspectionForm(
  content: BytesInput,
  sgn: BytesInput,
  names?: {contentName?: string; sgnName?: string},
): FormData;
export declare function batchTimeoutMs(items: number): number;
export declare function localImportTokenOf(address: string | URL): string;
