// The client over a recording fetch: what it sends, how answers and failures become errors.
import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {
  DokelHelper,
  DokelHelperError,
  errorFromResponse,
  inspectionForm,
} from '../dokel-helper.js';

// A fetch that records each call and answers with respond(url, init).
function recordingFetch(respond) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({url, init});
    return respond(url, init);
  };
  return {fetch, calls};
}

const json = (status, body, contentType = 'application/json') =>
  new Response(JSON.stringify(body) + '\n', {status, headers: {'Content-Type': contentType}});
const text = (status, body) =>
  new Response(body, {status, headers: {'Content-Type': 'text/plain; charset=utf-8'}});

function isError(code, more = {}) {
  return (error) => {
    assert.ok(error instanceof DokelHelperError, String(error));
    assert.equal(error.code, code);
    for (const [key, value] of Object.entries(more)) assert.equal(error[key], value, key);
    return true;
  };
}

describe('error mapping', () => {
  const cases = [
    {
      what: 'a refused PIN keeps code, message, status and PIN status',
      answer: [401, 'application/json', '{"code":"pin_incorrect","message":"Hatalı PIN.","pinStatus":"final_try"}\n'],
      want: {code: 'pin_incorrect', message: 'Hatalı PIN.', status: 401, pinStatus: 'final_try'},
    },
    {
      what: 'an error body without PIN status',
      answer: [409, 'application/json', '{"code":"content_mismatch","message":"Belge içeriği mevcut imzalarla uyuşmuyor."}'],
      want: {code: 'content_mismatch', status: 409, pinStatus: ''},
    },
    {
      what: 'a JSON body that is no error body',
      answer: [500, 'application/json', '{"oops":1}'],
      want: {code: 'bad_response', status: 500},
    },
    {
      what: 'a plain-text answer keeps its text',
      answer: [503, 'text/plain; charset=utf-8', 'too many listeners\n'],
      want: {code: 'http_error', message: 'too many listeners', status: 503},
    },
    {
      what: "a guard's empty 403",
      answer: [403, '', ''],
      want: {code: 'origin_refused', status: 403},
    },
    {
      what: 'a local-import token that is used or unknown',
      answer: [404, 'text/plain; charset=utf-8', 'not found\n'],
      want: {code: 'not_found', message: 'Dosya bulunamadı ya da süresi doldu.', status: 404},
    },
  ];
  for (const {what, answer, want} of cases) {
    it(what, () => {
      const error = errorFromResponse(...answer);
      assert.ok(error instanceof DokelHelperError);
      for (const [key, value] of Object.entries(want)) assert.equal(error[key], value, key);
    });
  }
});

describe('requests', () => {
  it('signs: the body is the JSON the helper reads, and the .sgn comes back as bytes', async () => {
    const {fetch, calls} = recordingFetch(() =>
      json(200, {certificateSerial: '42', certificateSubject: 'CN=Test', sgnBase64: 'MAEC'}),
    );
    const helper = new DokelHelper({baseUrl: 'http://127.0.0.1:4444/', fetch});
    const result = await helper.sign({
      content: new Blob(['<a>ş</a>']),
      existingSgn: new Uint8Array([1, 2, 3]),
      slotId: 7,
      pin: '12"34',
    });
    assert.deepEqual(result.sgn, new Uint8Array([0x30, 0x01, 0x02]));
    assert.deepEqual(new Uint8Array(await result.sgnBlob.arrayBuffer()), result.sgn);
    assert.equal(result.certificateSubject, 'CN=Test');
    assert.equal(calls.length, 1);
    assert.equal(calls[0].url, 'http://127.0.0.1:4444/api/sign');
    assert.equal(calls[0].init.method, 'POST');
    assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
    assert.deepEqual(JSON.parse(await calls[0].init.body.text()), {
      contentXmlBase64: Buffer.from('<a>ş</a>').toString('base64'),
      existingSgnBase64: 'AQID',
      slotId: 7,
      pin: '12"34',
    });
  });

  it('sends no PIN member when there is no PIN', async () => {
    const {fetch, calls} = recordingFetch(() =>
      json(200, {slotId: 3, subject: 'CN=x', issuer: 'CN=y', serialNumber: '1', validFrom: '', validTo: ''}),
    );
    await new DokelHelper({fetch}).certificate({slotId: 3});
    assert.equal(calls[0].url, 'http://127.0.0.1:31443/api/certificate');
    assert.deepEqual(JSON.parse(calls[0].init.body), {slotId: 3});
  });

  it('refuses a document the helper could only refuse, without sending it', async () => {
    const {fetch, calls} = recordingFetch(() => json(200, {}));
    const helper = new DokelHelper({fetch});
    // Exactly 24 MiB is 32 MiB of Base64, and the JSON around it makes the body too large.
    await assert.rejects(helper.sign({content: new Uint8Array(24 * 1024 * 1024)}), isError('document_too_large'));
    // A document and its .sgn count together.
    await assert.rejects(
      helper.sign({content: new Blob([new Uint8Array(20 * 1024 * 1024)]), existingSgn: new Uint8Array(5 * 1024 * 1024)}),
      isError('document_too_large'),
    );
    // Far too large: refused before it is read at all.
    const huge = new Blob([new Uint8Array(64 * 1024 * 1024)]);
    huge.slice = () => assert.fail('the document was read');
    await assert.rejects(helper.sign({content: huge}), isError('document_too_large'));
    assert.equal(calls.length, 0);
  });

  it('signs a batch: items in order, errors per item', async () => {
    const {fetch, calls} = recordingFetch(() =>
      json(200, {
        results: [
          {id: 'a', sgnBase64: 'AQID', certificateSubject: 'CN=T', certificateSerial: '5'},
          {id: 'b', error: 'contentXmlBase64 zorunludur.'},
        ],
      }),
    );
    const results = await new DokelHelper({fetch}).signBatch({
      slotId: 1,
      pin: '1234',
      items: [
        {id: 'a', content: 'x'},
        {id: 'b', content: '', existingSgn: new Uint8Array([9])},
      ],
    });
    assert.deepEqual(JSON.parse(await calls[0].init.body.text()), {
      slotId: 1,
      pin: '1234',
      items: [
        {id: 'a', contentXmlBase64: 'eA=='},
        {id: 'b', contentXmlBase64: '', existingSgnBase64: 'CQ=='},
      ],
    });
    assert.deepEqual(results[0].sgn, new Uint8Array([1, 2, 3]));
    assert.equal(results[0].certificateSerial, '5');
    assert.deepEqual(results[1], {id: 'b', error: 'contentXmlBase64 zorunludur.'});
  });

  it('refuses an empty batch and one of 51 documents before sending', async () => {
    const {fetch, calls} = recordingFetch(() => json(200, {results: []}));
    const helper = new DokelHelper({fetch});
    await assert.rejects(helper.signBatch({items: []}), isError('invalid_input'));
    const items = Array.from({length: 51}, (_, i) => ({id: String(i), content: 'x'}));
    await assert.rejects(helper.signBatch({items}), isError('invalid_input'));
    assert.equal(calls.length, 0);
  });

  it("passes the helper's error on with its PIN status", async () => {
    const {fetch} = recordingFetch(() =>
      json(401, {code: 'pin_incorrect', message: 'Hatalı PIN.', pinStatus: 'count_low'}),
    );
    await assert.rejects(
      new DokelHelper({fetch}).sign({content: 'x', pin: '0000'}),
      isError('pin_incorrect', {status: 401, pinStatus: 'count_low', message: 'Hatalı PIN.'}),
    );
  });

  it('reports a helper that nothing answers for as not running', async () => {
    const fetch = async () => {
      throw new TypeError('fetch failed');
    };
    await assert.rejects(new DokelHelper({fetch}).health(), isError('helper_not_running'));
  });

  // A fetch that never answers and fails only when its signal is aborted.
  const hangingFetch = async (url, init) =>
    new Promise((resolve, reject) => {
      if (init.signal.aborted) reject(new DOMException('aborted', 'AbortError'));
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });

  it('ends a request that outlives its time limit with the time-out code', async () => {
    await assert.rejects(
      new DokelHelper({fetch: hangingFetch, timeoutMs: 1}).readers(),
      isError('timeout'),
    );
  });

  it("ends a request when the caller's signal aborts, also one aborted before it started", async () => {
    const controller = new AbortController();
    const pending = new DokelHelper({fetch: hangingFetch}).status({signal: controller.signal});
    controller.abort();
    await assert.rejects(pending, isError('aborted'));
    await assert.rejects(new DokelHelper({fetch: hangingFetch}).logs({signal: controller.signal}), isError('aborted'));
  });

  it('reports an unreadable success answer', async () => {
    const {fetch} = recordingFetch(() => text(200, 'no json'));
    await assert.rejects(new DokelHelper({fetch}).vendors(), isError('bad_response'));
  });

  it('fetches a local-import file with its decoded name and intent', async () => {
    const token = 'ab'.repeat(32);
    const {fetch, calls} = recordingFetch(
      () =>
        new Response(new Uint8Array([1, 2]), {
          status: 200,
          headers: {'X-Nuvaridokel-File-Name': 'Dilek%C3%A7e%20son.dokel', 'X-Nuvaridokel-Intent': 'sign'},
        }),
    );
    const file = await new DokelHelper({fetch}).fetchLocalImport(token);
    assert.equal(calls[0].url, `http://127.0.0.1:31443/api/local-import/${token}`);
    assert.equal(file.name, 'Dilekçe son.dokel');
    assert.equal(file.intent, 'sign');
    assert.deepEqual(file.data, new Uint8Array([1, 2]));
    // A malformed token is never sent: it could only be "not found".
    await assert.rejects(new DokelHelper({fetch}).fetchLocalImport('../status'), isError('not_found'));
    assert.equal(calls.length, 1);
  });
});

describe('local network access', () => {
  // The browser's permissions: each name answers a state, or is unknown (the query throws).
  const permissionsOf = (states) => ({
    query: async ({name}) => {
      if (!(name in states)) throw new TypeError(`unknown permission ${name}`);
      return {state: states[name]};
    },
  });
  const down = async () => {
    throw new TypeError('Failed to fetch');
  };

  const cases = [
    {
      what: 'a public page the browser blocks',
      page: 'https://editor.example/',
      states: {'loopback-network': 'denied', 'local-network-access': 'denied'},
      access: 'denied',
      code: 'local_network_denied',
    },
    {
      what: 'a public page not yet allowed, in a browser that knows only the older name',
      page: 'https://editor.example/',
      states: {'local-network-access': 'prompt'},
      access: 'prompt',
      code: 'local_network_prompt',
    },
    {
      what: 'a public page the browser allows: nothing answered, so the helper is not running',
      page: 'https://editor.example/',
      states: {'loopback-network': 'granted', 'local-network-access': 'prompt'},
      access: 'granted',
      code: 'helper_not_running',
    },
    {
      what: 'a browser without the permission',
      page: 'https://editor.example/',
      states: {},
      access: 'unsupported',
      code: 'helper_not_running',
    },
    {
      what: 'a page on this computer needs no permission, whatever the browser says',
      page: 'http://localhost:8080/demo/',
      states: {'loopback-network': 'prompt'},
      access: 'granted',
      code: 'helper_not_running',
    },
  ];
  for (const {what, page, states, access, code} of cases) {
    it(what, async () => {
      const helper = new DokelHelper({fetch: down, pageUrl: page, permissions: permissionsOf(states)});
      assert.equal(await helper.localNetworkAccess(), access);
      await assert.rejects(helper.readers(), isError(code, {status: 0}));
    });
  }

  it('tells the user what to do when access is blocked', async () => {
    const helper = new DokelHelper({
      fetch: down,
      pageUrl: 'https://editor.example/',
      permissions: permissionsOf({'loopback-network': 'denied'}),
    });
    const error = await helper.health().catch((e) => e);
    assert.match(error.message, /site ayarlarından "Yerel ağ erişimi"/);
    assert.match(error.message, /yöneticisi/);
  });

  it('a request still waiting for the user when its time runs out is reported as waiting for permission', async () => {
    const hanging = (url, init) =>
      new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('x', 'AbortError'))));
    const helper = new DokelHelper({
      fetch: hanging,
      timeoutMs: 1,
      pageUrl: 'https://editor.example/',
      permissions: permissionsOf({'loopback-network': 'prompt'}),
    });
    await assert.rejects(helper.health(), isError('local_network_prompt'));
  });

  it('says that requests and the event stream target this computer, and only when they do', async () => {
    const {fetch, calls} = recordingFetch(() => json(200, {status: 'ok', version: '1.0.6'}));
    const opened = [];
    class RecordingEventSource {
      constructor(url, init) {
        opened.push(init);
      }
      close() {}
    }
    for (const baseUrl of ['http://127.0.0.1:31443', 'http://localhost:31443', 'http://[::1]:31443', 'https://helper.example']) {
      const helper = new DokelHelper({baseUrl, fetch, EventSource: RecordingEventSource});
      await helper.health();
      helper.events().close();
    }
    assert.deepEqual(
      calls.map((call) => call.init.targetAddressSpace),
      ['loopback', 'loopback', 'loopback', undefined],
    );
    assert.deepEqual(opened.map((init) => init?.targetAddressSpace), ['loopback', 'loopback', 'loopback', undefined]);
  });

  it('the event stream reports access the browser blocks', async () => {
    let source;
    const helper = new DokelHelper({
      fetch: down,
      pageUrl: 'https://editor.example/',
      permissions: permissionsOf({'loopback-network': 'denied'}),
      EventSource: class {
        constructor() {
          source = this;
          this.readyState = 0;
        }
        close() {
          this.readyState = 2;
        }
      },
    });
    let stream;
    const error = await new Promise((resolve) => {
      stream = helper.events({onError: resolve, retryMs: 60_000});
      source.readyState = 2;
      source.onerror();
    });
    stream.close();
    assert.equal(error.code, 'local_network_denied');
  });
});

describe('inspection form', () => {
  it('sends both documents as file parts named content and sign', async () => {
    // node 18 has File only in node:buffer.
    const FileType = globalThis.File ?? (await import('node:buffer')).File;
    const file = new FileType(['<belge/>'], 'belge.xml');
    const form = inspectionForm(file, new Uint8Array([0x30, 0x80]));
    const request = new Request('http://x/', {method: 'POST', body: form});
    const contentType = request.headers.get('Content-Type');
    assert.match(contentType, /^multipart\/form-data; boundary=/);
    const body = Buffer.from(await request.arrayBuffer()).toString('latin1');
    assert.match(body, /Content-Disposition: form-data; name="content"; filename="belge.xml"\r\n[^]*?\r\n\r\n<belge\/>\r\n/);
    assert.match(body, /Content-Disposition: form-data; name="sign"; filename="content.xml.sgn"\r\n[^]*?\r\n\r\n\x30\x80\r\n/);
  });
});

describe('event stream', () => {
  // An EventSource stand-in the test drives by hand.
  class FakeEventSource {
    static made = [];
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.closed = false;
      FakeEventSource.made.push(this);
    }
    close() {
      this.closed = true;
      this.readyState = 2;
    }
  }

  it('delivers events, skips what is not an event, and opens a new stream after the browser gives up', async () => {
    FakeEventSource.made = [];
    const seen = [];
    let reopened;
    let reported;
    const firstError = new Promise((resolve) => (reported = resolve));
    const whenReopened = new Promise((resolve) => (reopened = resolve));
    const helper = new DokelHelper({
      baseUrl: 'http://127.0.0.1:5555',
      fetch: async () => {
        throw new TypeError('down');
      },
      EventSource: class extends FakeEventSource {
        constructor(url) {
          super(url);
          if (FakeEventSource.made.length === 2) reopened();
        }
      },
    });
    const stream = helper.events({onEvent: (e) => seen.push(e), onError: reported, retryMs: 0});
    const first = FakeEventSource.made[0];
    assert.equal(first.url, 'http://127.0.0.1:5555/api/events');
    first.onmessage({data: '{"type":"card_inserted","vendorId":"akis","slotId":1,"label":"K"}'});
    first.onmessage({data: 'not json'});
    first.onmessage({data: '{"no":"type"}'});
    assert.deepEqual(seen, [{type: 'card_inserted', vendorId: 'akis', slotId: 1, label: 'K'}]);
    first.readyState = 2;
    first.onerror();
    await whenReopened;
    assert.equal(FakeEventSource.made.length, 2);
    stream.close();
    assert.ok(FakeEventSource.made[1].closed);
    assert.equal((await firstError).code, 'helper_not_running');
  });

  it('tells a refused stream from a helper that is down', async () => {
    FakeEventSource.made = [];
    const {fetch} = recordingFetch(() => json(200, {status: 'ok', version: '1.0.6'}));
    const helper = new DokelHelper({fetch, EventSource: FakeEventSource});
    let stream;
    const error = await new Promise((resolve) => {
      stream = helper.events({onError: resolve, retryMs: 60_000});
      const source = FakeEventSource.made[0];
      source.readyState = 2;
      source.onerror();
    });
    assert.equal(error.code, 'stream_refused');
    // A new stream waits for its pause; closing cancels it.
    stream.close();
    assert.equal(FakeEventSource.made.length, 1);
  });
});
