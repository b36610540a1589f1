import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { tip } from '@/shell/controls/tip';
import { useEscClose } from '@/shell/escStack';
import DialogHost from './DialogHost.vue';
import { answerDialog, choiceDialog, confirmDialog, dialogSlot, promptDialog } from './dialogSlot';

const mountHost = () => mount(DialogHost, { attachTo: document.body, global: { directives: { tip } } });
const press = (key: string, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

afterEach(() => {
  answerDialog(null);
  document.body.innerHTML = '';
});

describe('the dialog slot', () => {
  it('answers a replaced request with its cancel value', async () => {
    const cases: Array<[() => Promise<unknown>, unknown]> = [
      [() => confirmDialog('关闭程序？'), false],
      [() => choiceDialog('怎么处理？', { altText: '丢弃' }), 'cancel'],
      [() => promptDialog('新名字'), null],
    ];
    for (const [open, cancelled] of cases) {
      const replaced = open();
      const next = confirmDialog('另一个问题');
      expect(await replaced).toBe(cancelled);
      expect(dialogSlot.value?.message).toBe('另一个问题');
      answerDialog(true);
      expect(await next).toBe(true);
    }
  });

  it('titles a prompt by its label unless a title is given, which turns the label into the message', () => {
    void promptDialog('作品名');
    expect([dialogSlot.value?.title, dialogSlot.value?.message]).toEqual(['作品名', '']);
    void promptDialog('作品名', { title: '重命名' });
    expect([dialogSlot.value?.title, dialogSlot.value?.message]).toEqual(['重命名', '作品名']);
    void promptDialog('');
    expect(dialogSlot.value?.title).toBe('输入');
  });

  it('renders the buttons in order and answers each of them', async () => {
    const wrapper = mountHost();
    const asked = choiceDialog('保存修改吗？', { altText: '不保存', altDanger: true, confirmText: '保存' });
    await nextTick();
    const labels = wrapper.findAll('.modal-foot button').map((b) => b.text());
    expect(labels).toEqual(['取消', '不保存', '保存']);
    expect(wrapper.find('.modal-foot .danger').text()).toBe('不保存');
    await wrapper.findAll('.modal-foot button')[1]!.trigger('click');
    expect(await asked).toBe('alt');
    expect(wrapper.find('.dialog').exists()).toBe(false);
    wrapper.unmount();
  });

  it('answers a single-line prompt with its untrimmed text on Enter', async () => {
    const wrapper = mountHost();
    const asked = promptDialog('作品名', { defaultValue: '旧名' });
    await nextTick();
    await nextTick();
    const input = wrapper.find('input');
    expect(document.activeElement).toBe(input.element);
    await input.setValue(' 新名 ');
    await input.trigger('keydown', { key: 'Enter' });
    expect(await asked).toBe(' 新名 ');
    wrapper.unmount();
  });
});

describe('the Esc stack', () => {
  const Closable = defineComponent({
    props: { name: { type: String, required: true }, log: { type: Array, required: true } },
    setup(props) {
      useEscClose(() => (props.log as string[]).push(props.name));
      return () => h('div', props.name);
    },
  });

  it('closes only the newest registrant, and the dialog host first while a dialog shows', async () => {
    const log: string[] = [];
    const older = mount(Closable, { props: { name: 'older', log } });
    const newer = mount(Closable, { props: { name: 'newer', log } });
    press('Escape');
    expect(log).toEqual(['newer']);

    const host = mountHost();
    const asked = confirmDialog('删除？', { danger: true });
    await nextTick();
    press('Escape');
    expect(await asked).toBe(false);
    expect(log).toEqual(['newer']);

    newer.unmount();
    press('Escape');
    expect(log).toEqual(['newer', 'older']);
    older.unmount();
    host.unmount();
  });
});
