// How a message crosses the window's script message channel, and how its answer comes
// back: as the text of the channel's rejection (an Error whose message it is), the window
// answering in text alone, which needs none of the web engine's script contexts. A reply
// that resolves, or a channel that is missing or fails without an answer's text, means the
// core was not reached: that is told as such, never read as an answer. The browser tests'
// stand-in channel is made here too, so that it answers exactly as the window does.
// No DOM: the page's tests import it directly.
import { CoreUnreachable } from './failures';

export interface Channel {
  postMessage(message: string): Promise<unknown>;
}

// An answer: {ok: value} or {err: text}, the failure's kind and subject beside its text.
export interface Answer {
  ok?: unknown;
  err?: string;
  kind?: string;
  subject?: string;
}

// The answer to `message`; a CoreUnreachable when none came back.
export async function exchange(channel: Channel | undefined, message: string): Promise<Answer> {
  if (!channel) throw new CoreUnreachable();
  try {
    await channel.postMessage(message);
  } catch (e) {
    const answer = e instanceof Error ? answerIn(e.message) : undefined;
    if (answer) return answer;
  }
  throw new CoreUnreachable();
}

function answerIn(text: string): Answer | undefined {
  try {
    const answer: unknown = JSON.parse(text);
    if (answer !== null && typeof answer === 'object' && ('ok' in answer || 'err' in answer)) return answer as Answer;
  } catch {
    // the channel's own failure
  }
  return undefined;
}

// A channel that hands each message to `answer` and carries its answer back as the window
// does. Self-contained: the browser tests install it in the page from its source text.
export function standInChannel(answer: (message: string) => Promise<string>): Channel {
  return { postMessage: (message: string) => answer(message).then((text) => Promise.reject(new Error(text))) };
}
