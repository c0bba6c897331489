#!/usr/bin/python3
"""Writes a tiny llama-architecture GGUF with random weights for testing the real engine.

Usage: make-model.py OUT.gguf   (needs gguf-py on PYTHONPATH and numpy)

2 layers, width 64, 4 heads (2 KV heads), feed-forward 128, F32, a byte-level BPE
vocabulary (256 byte tokens, a few merged words, ChatML special tokens) and a ChatML
chat template. About half a megabyte; its answers are random text.

The output is the same every run (fixed seed). Every token embedding carries a large
constant in dimension 0, so after the final norm the hidden state always points that
way. The output rows of the special tokens and of the bytes that are not printable
ASCII are strongly negative there: the model never samples an end token (an answer runs
until max_tokens or the context is full) and writes only printable ASCII and line feeds.
"""
import sys

import numpy as np
import gguf

N_EMBD, N_FF, N_HEAD, N_HEAD_KV, N_LAYER, N_CTX_TRAIN = 64, 128, 4, 2, 2, 32768
WORDS = ("the and of to in that he shall unto for his a they be is him not them it with all thou "
         "thy was God which my me said but ye their have will LORD hath from you Jesus Bible verse "
         "chapter chat answer question file page love light word").split()
SPECIALS = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"]
CHAT_TEMPLATE = (
    "{%- for message in messages -%}"
    "{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>\\n' -}}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}")


def byte_symbols():
    """The byte-to-character table of byte-level BPE: printable bytes stand for themselves."""
    keep = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, extra = {}, 0
    for b in range(256):
        if b in keep:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


def vocabulary():
    sym = byte_symbols()
    tokens = [sym[b] for b in range(256)]
    known, merges = set(tokens), []
    for word in WORDS:
        pieces = [sym[b] for b in (" " + word).encode()]
        left = pieces[0]
        for right in pieces[1:]:
            joined = left + right
            if joined not in known:
                known.add(joined)
                tokens.append(joined)
                merges.append(left + " " + right)
            left = joined
    types = [gguf.TokenType.NORMAL] * len(tokens) + [gguf.TokenType.CONTROL] * len(SPECIALS)
    return tokens + SPECIALS, types, merges


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-model.py OUT.gguf")
    tokens, types, merges = vocabulary()
    n_vocab = len(tokens)
    special = {t: tokens.index(t) for t in SPECIALS}
    rng = np.random.default_rng(1234)

    def rand(*shape, scale=0.02):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    w = gguf.GGUFWriter(sys.argv[1], "llama")
    w.add_name("Tiny Test Model")
    w.add_context_length(N_CTX_TRAIN)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(N_LAYER)
    w.add_feed_forward_length(N_FF)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD_KV)
    w.add_rope_dimension_count(N_EMBD // N_HEAD)
    w.add_rope_freq_base(10000.0)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    w.add_tokenizer_model("gpt2")
    w.add_tokenizer_pre("gpt-2")
    w.add_token_list(tokens)
    w.add_token_types(types)
    w.add_token_merges(merges)
    w.add_bos_token_id(special["<|endoftext|>"])
    w.add_eos_token_id(special["<|im_end|>"])
    w.add_add_bos_token(False)
    w.add_chat_template(CHAT_TEMPLATE)

    embd = rand(n_vocab, N_EMBD)
    embd[:, 0] = 1.0
    out = rand(n_vocab, N_EMBD, scale=1.0)
    out[:, 0] = 0.0
    sym = byte_symbols()
    shown = {sym[b] for b in list(range(0x20, 0x7F)) + [0x0A]}
    for i, t in enumerate(tokens):
        if i < 256 and t not in shown or t in special:
            out[i, 0] = -50.0
    head_dim = N_EMBD // N_HEAD
    w.add_tensor("token_embd.weight", embd)
    w.add_tensor("output_norm.weight", np.ones(N_EMBD, dtype=np.float32))
    w.add_tensor("output.weight", out)
    for i in range(N_LAYER):
        p = f"blk.{i}."
        w.add_tensor(p + "attn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        w.add_tensor(p + "attn_q.weight", rand(N_EMBD, N_EMBD))
        w.add_tensor(p + "attn_k.weight", rand(N_HEAD_KV * head_dim, N_EMBD))
        w.add_tensor(p + "attn_v.weight", rand(N_HEAD_KV * head_dim, N_EMBD))
        w.add_tensor(p + "attn_output.weight", rand(N_EMBD, N_EMBD))
        w.add_tensor(p + "ffn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        w.add_tensor(p + "ffn_gate.weight", rand(N_FF, N_EMBD))
        w.add_tensor(p + "ffn_up.weight", rand(N_FF, N_EMBD))
        w.add_tensor(p + "ffn_down.weight", rand(N_EMBD, N_FF))

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


if __name__ == "__main__":
    main()
