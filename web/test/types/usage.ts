// Compiled (not run) by types.test.js: the declarations describe what a page writes.
import {
  DokelHelper,
  DokelHelperError,
  type HelperEvent,
  type SignResult,
  decodeBase64,
  encodeBase64,
  localImportTokenOf,
} from '../../dokel-helper.js';

async function editor(file: File, pin: string): Promise<Blob | string> {
  const helper = new DokelHelper({baseUrl: 'http://127.0.0.1:31443', timeoutMs: 10_000});
  const controller = new AbortController();
  try {
    const access: 'granted' | 'prompt' | 'denied' | 'unsupported' = await helper.localNetworkAccess();
    if (access === 'denied') return 'denied';
    const health = await helper.health({signal: controller.signal});
    const version: string = health.version;
    const readers = await helper.readers();
    const slotId: number = readers[0].slotId;
    const pinPad: boolean = readers[0].pinPad === true;
    const certificate = await helper.certificate({slotId});
    const subject: string = certificate.subject + String(certificate.pinPad ?? pinPad);
    const signed: SignResult = await helper.sign({content: file, slotId, pin});
    const appended = await helper.sign({content: 'metin', existingSgn: signed.sgn, slotId, pin});
    const batch = await helper.signBatch({items: [{id: 'a', content: new Uint8Array(3)}], slotId, pin});
    const firstError: string | undefined = batch[0].error;
    const inspected = await helper.inspectSignature({content: file, sgn: appended.sgnBlob});
    const count: number = inspected.invalidCount + inspected.signatures.length;
    const status = await helper.status();
    const days: number | undefined = status.certDaysLeft;
    const logs = await helper.logs();
    const message: string = logs[0].userMessage;
    const imported = await helper.fetchLocalImport(localImportTokenOf(location.href));
    const bytes: Uint8Array = decodeBase64(await encodeBase64(imported.blob));
    const stream = helper.events({
      onEvent: (event: HelperEvent) => console.log(event.type, event.slotId, event.daysLeft),
      onError: (error: DokelHelperError) => console.log(error.code),
    });
    stream.close();
    return `${version}${subject}${firstError}${count}${days}${message}${bytes.length}`;
  } catch (error) {
    if (error instanceof DokelHelperError && error.code === 'pin_incorrect') return error.pinStatus;
    if (error instanceof DokelHelperError && error.code === 'local_network_denied') return error.message;
    throw error;
  }
}

export {editor};
