// One browser for a test file and one page at a time against a stand-in core; after each
// test the page must have had no script error and no policy violation.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import type { Browser, Page } from 'playwright-core';
import { Core, launchBrowser, openPage, settle, started, type Opened } from './standin';

export interface Session {
  // Opens the page (with `homeHtml` among Home's parts) and returns at once.
  load(core: Core, homeHtml?: string): Promise<Page>;
  // Opens the page, waits for its start-up, then opens `view` and waits for its answers.
  open(core: Core, view?: string): Promise<Page>;
  // Closes the open page, failing on its script errors and policy violations.
  close(): Promise<void>;
  // Closes the open page without looking at it.
  drop(): Promise<void>;
}

export function session(): Session {
  let browser: Browser;
  let opened: Opened | undefined;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());
  const drop = async () => {
    await opened?.close();
    opened = undefined;
  };
  const close = async () => {
    if (!opened) return;
    const violations = await opened.page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
    const errors = opened.errors;
    await drop();
    assert.deepEqual(violations, [], 'policy violations');
    assert.deepEqual(errors, [], 'script errors');
  };
  afterEach(close);
  const load = async (core: Core, homeHtml?: string) => {
    await drop();
    opened = await openPage(browser, core, homeHtml);
    return opened.page;
  };
  return {
    load,
    async open(core, view) {
      const page = await load(core);
      await started(page);
      if (view) {
        await page.click(`button.nav[data-view="${view}"]`);
        await settle(page, core);
      }
      return page;
    },
    close,
    drop,
  };
}

// The texts of the elements `selector` finds, in order.
export function texts(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent ?? ''), selector);
}

// Whether the element is shown (has no `hidden` class and none above it).
export function visible(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((s) => {
    const el = document.querySelector(s);
    return !!el && !el.closest('.hidden');
  }, selector);
}

export const fill = (s: string, v: Record<string, unknown>) => s.replace(/\{(\w+)\}/g, (_, k) => String(v[k] ?? ''));
